// The generator's parts and its command line.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "inline_scripts.hpp"
#include "shell/assets/asset_hash.hpp"
#include "slot_index.hpp"
#include "support.hpp"

// A row pairs a page with the script bodies that must come out of it, byte for byte: `\n d \n`
// keeps its line breaks. Tag and attribute names match in any letter case, a `>` inside a quoted
// value does not end the tag, and a script with src is left out even when it has a body. An empty
// body still yields one empty string, while an unterminated script yields nothing.
TEST(InlineScripts, FindsTheBodiesOfScriptsWithoutSrc) {
  const struct {
    std::string html;
    std::vector<std::string> scripts;
  } cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=x.js></script><script>b()</script>", {"b()"}},
      {"<script src=\"x>y.js\">ignored</script>", {}},
      {"<script data-x='>' >c</script >", {"c"}},
      {"<SCRIPT type=module>\n d \n</ScRiPt>", {"\n d \n"}},
      {"<!-- <script>e</script> --><script>f</script>", {"f"}},
      {"<scripts>g</scripts><script>h</script>", {"h"}},
      {"<script>unterminated", {}},
      {"<script", {}},
      {"", {}},
      {"<script SRC=y></script>", {}},
      {"<script></script>", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(qdrc::embed::inline_scripts(c.html), c.scripts) << c.html;
}

TEST(SlotIndex, ManyKeysEachGetASlotOfTheirOwn) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  const auto index = qdrc::embed::build_slot_index(keys);
  ASSERT_TRUE(index.has_value());
  std::set<std::size_t> slots;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The lookup runs in three steps: the seed gives the key's hash, the hash picks a bucket, and
    // the hash with that bucket's displacement picks the slot, which must hold the key's position
    // in `keys`.
    const std::uint64_t hash = qdrc::shell::asset_key_hash(keys[i], index->seed);
    const std::size_t bucket = qdrc::shell::asset_bucket(hash, index->displacements.size());
    const std::size_t slot =
        qdrc::shell::asset_slot(hash, index->displacements[bucket], index->slots.size());
    EXPECT_EQ(index->slots[slot], i);
    slots.insert(slot);
  }
  // A set drops repeats, so 2000 slots for 2000 keys means that no two keys share one.
  EXPECT_EQ(slots.size(), keys.size());
}

TEST(Generator, RefusesAFolderWithoutAStartPage) {
  qdrc::test::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  std::ofstream(dir / "in" / "a.txt") << "a";
  const auto result =
      qdrc::test::run_command({QDRC_EMBED_ASSETS, (dir / "in").string(), (dir / "t.cpp").string(),
                               (dir / "t.hpp").string(), "table"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("holds no index.html"), std::string::npos) << result.err;
  // A refused run must not leave a source file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "t.cpp"));
}

TEST(Generator, RefusesAMissingFolderAndABadName) {
  qdrc::test::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  std::ofstream(dir / "in" / "index.html") << "<p>";
  auto missing =
      qdrc::test::run_command({QDRC_EMBED_ASSETS, (dir / "nope").string(), (dir / "t.cpp").string(),
                               (dir / "t.hpp").string(), "table"});
  EXPECT_EQ(missing.exit_code, 1);
  // The folder is good this time, so what is left to refuse is the name: a hyphen cannot stand in
  // a C++ identifier.
  auto bad_name =
      qdrc::test::run_command({QDRC_EMBED_ASSETS, (dir / "in").string(), (dir / "t.cpp").string(),
                               (dir / "t.hpp").string(), "no-table"});
  EXPECT_EQ(bad_name.exit_code, 1);
  // Too few arguments end with 2, apart from the 1 for input that is refused.
  auto usage = qdrc::test::run_command({QDRC_EMBED_ASSETS, (dir / "in").string()});
  EXPECT_EQ(usage.exit_code, 2);
  // The same folder passes with a valid name, so the refusal of `no-table` did not come from its
  // contents. The extra last argument names one more file to write.
  auto good =
      qdrc::test::run_command({QDRC_EMBED_ASSETS, (dir / "in").string(), (dir / "t.cpp").string(),
                               (dir / "t.hpp").string(), "table", (dir / "t.d").string()});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "t.cpp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "t.d"));
}
