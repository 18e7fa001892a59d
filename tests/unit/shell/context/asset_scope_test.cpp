// The asset protocol's scope over resolved paths.
#include <gtest/gtest.h>

#include "shell/context/asset_scope.hpp"

using qdrc::shell::asset_scope_admits;

// `$APPCACHE` stands for the folder passed as `data`. The previews folder itself is not admitted,
// `previews-old` shows that whole path components are compared, and a path with `.` or `..` in it
// is refused rather than folded, even where it would stay inside.
TEST(AssetScope, EveryFileBelowThePreviewsFolderAndNothingElse) {
  const std::vector<std::string> scope{"$APPCACHE/previews/**"};
  const std::filesystem::path data = "/home/u/.local/share/com.brackenmoor.quillbrookdrc";
  const struct {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews/a.mp4", true},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews/k/original.m4a", true},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews", false},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews-old/a.mp4", false},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/analysis-cache.json", false},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews/../job-state/x.json", false},
      {"/home/u/.local/share/com.brackenmoor.quillbrookdrc/previews/./a.mp4", false},
      {"previews/a.mp4", false},
      {"/home/u/Videos/film.mkv", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(asset_scope_admits(scope, data, c.path), c.admitted) << c.path;
  // A relative data folder admits nothing, although the path lies below it by its text.
  EXPECT_FALSE(asset_scope_admits(scope, "relative/data", "relative/data/previews/a.mp4"));
  // An empty scope admits nothing, not everything.
  EXPECT_FALSE(asset_scope_admits({}, data, data / "previews" / "a.mp4"));
}

// A single `*` covers one component, so `/srv/one/a/b` is too deep. A pattern without a wildcard
// admits that exact path and not a longer name that starts with it.
TEST(AssetScope, OtherPatternForms) {
  const std::vector<std::string> scope{"/srv/one/*", "/srv/file.txt"};
  EXPECT_TRUE(asset_scope_admits(scope, "/x", "/srv/one/a"));
  EXPECT_FALSE(asset_scope_admits(scope, "/x", "/srv/one/a/b"));
  EXPECT_TRUE(asset_scope_admits(scope, "/x", "/srv/file.txt"));
  EXPECT_FALSE(asset_scope_admits(scope, "/x", "/srv/file.txt2"));
}
