// The start page's files decompressed ahead: the same bytes as the table's, handed over once.
#include <gtest/gtest.h>

#include "fixture_assets.hpp"
#include "shell/assets/asset_prefetch.hpp"
#include "shell/assets/asset_request.hpp"

namespace qdrc::shell {
namespace {

TEST(AssetPrefetch, TheStartPageAndTheFilesItNamesAreHandedOverOnce) {
  const auto set = embedded::fixture_assets();
  const auto keys = start_page_keys(set, "/index.html");
  // The page names its script and its style sheet; other scripts of the table are not its own.
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/assets/app.js", "/assets/style.css"}));
  EXPECT_TRUE(start_page_keys(set, "/no-such-page.html").empty());

  AssetPrefetch prefetch(set, keys);
  for (const auto& key : keys) {
    auto first = prefetch.take(key);
    ASSERT_TRUE(first.has_value()) << key;
    EXPECT_EQ(*first, *set.get(key)) << key;
    EXPECT_FALSE(prefetch.take(key).has_value()) << key << " is kept after it was taken";
  }
  EXPECT_FALSE(prefetch.take("/assets/demo.js").has_value());
}

TEST(AssetPrefetch, ARequestResolvedThroughItFallsBackToTheTable) {
  const auto set = embedded::fixture_assets();
  AssetPrefetch prefetch(set, {"/index.html"});
  const AssetReader read = [&](std::string_view key) {
    if (auto bytes = prefetch.take(key)) return bytes;
    return set.get(key);
  };
  // The start page twice: once handed over, then read from the table.
  for (const char* path : {"/", "/", "/assets/demo.js", "/no-such-file"}) {
    auto through = resolve_asset_request(path, read);
    auto direct = resolve_asset_request(set, path);
    ASSERT_TRUE(through.ok() && direct.ok()) << path;
    EXPECT_EQ(through.value().key, direct.value().key) << path;
    EXPECT_EQ(through.value().bytes, direct.value().bytes) << path;
  }
}

}  // namespace
}  // namespace qdrc::shell
