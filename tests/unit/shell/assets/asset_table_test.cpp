// The generated table of the fixture folder: every file comes back byte for byte, lookups are
// exact, and the script hashes are those of the files and inline scripts.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture_assets.hpp"
#include "shell/assets/embedded_assets.hpp"
#include "slot_index.hpp"

namespace fs = std::filesystem;
using qdrc::shell::AssetEntry;
using qdrc::shell::EmbeddedAssetSet;

namespace {

// Opens the file in binary mode, so that no line-end translation can disturb the byte comparison.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  const std::string text = out.str();
  return {text.begin(), text.end()};
}

// Copies the views into owned strings, so that they can be compared with a vector of strings and
// printed on failure.
std::vector<std::string> strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

}  // namespace

// Walks the folder and looks up each file, then compares the counts. The walk alone would miss a
// table entry that has no file behind it; with equal counts, the two sets agree.
TEST(AssetTable, EveryFixtureFileComesBackExactly) {
  const EmbeddedAssetSet set = qdrc::shell::embedded::fixture_assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QDRC_FIXTURE_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // A key is the path relative to the fixture folder, with forward slashes on any platform and a
    // leading slash.
    const std::string key =
        "/" + entry.path().lexically_relative(QDRC_FIXTURE_DIR).generic_string();
    const auto bytes = set.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_bytes(entry.path())) << key;
    const AssetEntry* found = set.assets.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->original_size, bytes->size());
  }
  EXPECT_EQ(files, set.assets.entries.size());
}

TEST(AssetTable, TheLargeFileIsStoredCompressedAndSpansManyBuffers) {
  const EmbeddedAssetSet set = qdrc::shell::embedded::fixture_assets();
  const AssetEntry* noise = set.assets.find("/assets/noise.txt");
  ASSERT_NE(noise, nullptr);
  // More than 16384 stored bytes, so decoding has to carry on over several 4096-byte pieces. The
  // next line makes sure the file really is stored compressed.
  EXPECT_GT(noise->stored.size(), 4096u * 4);
  EXPECT_LT(noise->stored.size(), noise->original_size);
  EXPECT_EQ(set.get("/assets/noise.txt")->size(), 40000u);
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  const EmbeddedAssetSet set = qdrc::shell::embedded::fixture_assets();
  EXPECT_NE(set.assets.find("/index.html"), nullptr);
  using namespace std::literals;
  // The "sv" suffix keeps the length of each literal. Without it "/index.html\0" would be cut at
  // the NUL and become the valid key it is meant to differ from.
  for (std::string_view key : {"/Index.html"sv, "index.html"sv, "/index.htm"sv, "/index.html/"sv,
                               ""sv, "/"sv, "/index.html\0"sv, "/assets"sv, "/assets/"sv}) {
    EXPECT_EQ(set.assets.find(key), nullptr) << key;
    EXPECT_FALSE(set.get(key).has_value()) << key;
  }
}

TEST(AssetTable, GlobalScriptHashesCoverEveryScriptFileInKeyOrder) {
  const EmbeddedAssetSet set = qdrc::shell::embedded::fixture_assets();
  EXPECT_EQ(strings(set.global_script_hashes),
            (std::vector<std::string>{"'sha256-XY9l0ndOIGvJ96ekrTnKLcVjtcMeRqtX70h0lhI3zik='",
                                      "'sha256-swSAvzu4ApykRYAPz0X9YNFInf9FCMkiT7sYIkBZIiQ='"}));
  // The length is that of a quoted source expression: 8 characters for the opening quote and
  // "sha256-", 44 for the Base64 of a 32-byte digest, and 1 for the closing quote.
  for (std::string_view hash : set.global_script_hashes) EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetTable, InlineScriptHashesPerPage) {
  const EmbeddedAssetSet set = qdrc::shell::embedded::fixture_assets();
  // The commented-out script is not one; the upper-case tag is.
  EXPECT_EQ(strings(set.inline_hashes_of("/index.html")),
            (std::vector<std::string>{"'sha256-8rs5+OC6hkqjGoFGpLXZTrVxMzBrQcCd14GHFVLvinM='",
                                      "'sha256-fxKEErbTxJv2ecOxDJLoMSTcqpu8jDHo6IRZSdwNkVo='"}));
  // Pages without inline scripts, files that are not pages and unknown keys all give an empty
  // list, so a caller cannot tell these cases apart from the result.
  EXPECT_TRUE(set.inline_hashes_of("/docs.html").empty());
  EXPECT_TRUE(set.inline_hashes_of("/queue/index.html").empty());
  EXPECT_TRUE(set.inline_hashes_of("/legal/privacy.txt").empty());
  EXPECT_TRUE(set.inline_hashes_of("/nothing.html").empty());
}

// A stream that does not decode, or decodes with bytes left over, gives nothing.
TEST(BrotliDecompress, DamagedStreamsGiveNothing) {
  const std::string text(10000, 'a');
  // Holds the buffer's capacity going in and the number of bytes written coming out, so the stream
  // has to be cut to it afterwards. Left uncut, the spare bytes would make even the good stream
  // count as damaged.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> stream(size);
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    stream.data()));
  stream.resize(size);
  // Confirms that the untouched stream decodes, so the failures below come from the changes made
  // to it.
  ASSERT_EQ(qdrc::shell::brotli_decompress(stream)->size(), text.size());

  auto truncated = stream;
  // One missing byte is enough: the decoder still wants input, and the part already decoded is not
  // handed out.
  truncated.pop_back();
  EXPECT_FALSE(qdrc::shell::brotli_decompress(truncated).has_value());
  auto extra = stream;
  // Here the stream itself is complete and the data decodes, but the byte left behind it makes the
  // whole result invalid.
  extra.push_back(0);
  EXPECT_FALSE(qdrc::shell::brotli_decompress(extra).has_value());
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(qdrc::shell::brotli_decompress(garbage).has_value());
  // Empty input is not a stream for an empty file, because even that takes at least one byte.
  EXPECT_FALSE(qdrc::shell::brotli_decompress({}).has_value());
}
