/*
 * Covers what is needed to serve a local file by URL: turning the URL into an absolute path,
 * confining that path to one folder, choosing the byte range to send and naming the media type.
 * The functions are tested separately, and none of them keeps state between calls here. Only the
 * confinement tests touch the disk, in a temporary tree built afresh for each test.
 */
#include "shell/asset_protocol.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qdrc::shell {
namespace {

namespace fs = std::filesystem;

TEST(AssetUrlPath, DecodesTheConvertedPathOnce) {
  EXPECT_EQ(asset_url_path("asset://localhost/%2Fhome%2Fu%2Fa%20b.m4a"), "/home/u/a b.m4a");
  // "%25" decodes to a percent sign, and the "%2e" this produces stays as text. A second decoding
  // pass would turn it into "..", after the point where dot segments are refused.
  EXPECT_EQ(asset_url_path("asset://localhost/%2Fx%252e%252e"), "/x%2e%2e");
}

TEST(AssetUrlPath, RefusesEverythingElse) {
  // The path must be absolute after decoding and free of "." and ".." segments, written plainly or
  // escaped. A NUL, a broken escape, a query, a fragment, another host and another scheme are
  // refused too.
  for (const char* uri : {
           "asset://localhost/",
           "asset://other/%2Fetc%2Fhostname",
           "asset://localhost/relative",
           "asset://localhost/%2Fa%2F..%2Fb",
           "asset://localhost/%2Fa%2F%2E%2E%2Fb",
           "asset://localhost/%2Fa%2F.%2Fb",
           "asset://localhost/%2Fa%00b",
           "asset://localhost/%2Fa%2",
           "asset://localhost/%2Fa%zz",
           "asset://localhost/%2Fa?x=1",
           "asset://localhost/%2Fa#f",
           "app://localhost/%2Fa",
           "asset://localhost/..",
       }) {
    EXPECT_FALSE(asset_url_path(uri)) << uri;
  }
}

// Builds a scope folder "previews" with a file in a subfolder, a file outside it, and two links
// inside it: "out" leads to the outside file, "in" to the inner one.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("qdrc-scope-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since create_symlink
    // fails when the link already exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "previews" / "sub");
    std::ofstream(root_ / "previews" / "sub" / "clip.m4a") << "clip";
    std::ofstream(root_ / "secret.txt") << "secret";
    fs::create_symlink(root_ / "secret.txt", root_ / "previews" / "out");
    fs::create_symlink(root_ / "previews" / "sub" / "clip.m4a", root_ / "previews" / "in");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ScopeTest, AdmitsRegularFilesBelowTheScopeOnly) {
  const fs::path scope = root_ / "previews";
  EXPECT_TRUE(resolve_in_scope((scope / "sub" / "clip.m4a").string(), scope));
  // The link's target is returned, not the link, so the caller opens the very path that was
  // compared with the scope.
  EXPECT_EQ(resolve_in_scope((scope / "in").string(), scope), scope / "sub" / "clip.m4a");
  EXPECT_FALSE(resolve_in_scope((scope / "out").string(), scope));
  EXPECT_FALSE(resolve_in_scope((root_ / "secret.txt").string(), scope));
  EXPECT_FALSE(resolve_in_scope((scope / "sub").string(), scope));
  EXPECT_FALSE(resolve_in_scope(scope.string(), scope));
  EXPECT_FALSE(resolve_in_scope((scope / "missing.m4a").string(), scope));
  EXPECT_FALSE(resolve_in_scope((scope / "sub" / "clip.m4a").string(), root_ / "nothing"));
  // A sibling folder whose name starts like the scope's is not inside it.
  fs::create_directories(root_ / "previews-2");
  // The file really exists, so the refusal comes from the location: a plain text prefix test would
  // accept "previews-2" for "previews".
  std::ofstream(root_ / "previews-2" / "x") << "x";
  EXPECT_FALSE(resolve_in_scope((root_ / "previews-2" / "x").string(), scope));
}

TEST(SelectRange, ReadsTheFormsMediaElementsSend) {
  struct Case {
    std::optional<std::string_view> header;
    RangeKind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {std::nullopt, RangeKind::Whole, 0, 999},
      {"bytes=0-99", RangeKind::Partial, 0, 99},
      {"bytes=100-", RangeKind::Partial, 100, 999},
      {"bytes=-10", RangeKind::Partial, 990, 999},
      {"bytes=-5000", RangeKind::Partial, 0, 999},
      {"bytes=900-5000", RangeKind::Partial, 900, 999},
      {"bytes=0-0, 5-9", RangeKind::Partial, 0, 0},
      {" bytes=1-2 ", RangeKind::Partial, 1, 2},
      {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"items=0-1", RangeKind::Whole, 0, 999},
      {"bytes=5-1", RangeKind::Whole, 0, 999},
      {"bytes=a-b", RangeKind::Whole, 0, 999},
      {"bytes=", RangeKind::Whole, 0, 999},
  };
  for (const auto& c : cases) {
    // The file has 1000 bytes and a cap of 0 means no cap. "bytes=-10" asks for the last ten, so
    // it starts at 1000 - 10 = 990. A suffix longer than the file starts at 0, an end past the
    // file is cut to 999, and of several ranges the first is used.
    RangeAnswer answer = select_range(c.header, 1000, 0);
    EXPECT_EQ(answer.kind, c.kind) << c.header.value_or("(none)");
    // An unsatisfiable answer has no meaningful range, so its zeros in the table are only fillers.
    if (c.kind != RangeKind::Unsatisfiable) {
      EXPECT_EQ(answer.range.first, c.first) << c.header.value_or("(none)");
      EXPECT_EQ(answer.range.last, c.last) << c.header.value_or("(none)");
    }
  }
}

TEST(SelectRange, CapsAPartAndNeverRunsPastTheEnd) {
  RangeAnswer open = select_range("bytes=10-", 100u << 20, 4u << 20);
  EXPECT_EQ(open.range.first, 10u);
  // The file is 100 MiB and the cap 4 MiB, so the open range from 10 ends at 10 + 4194304 - 1 =
  // 4194313.
  EXPECT_EQ(open.range.length(), 4u << 20);
  EXPECT_EQ(select_range("bytes=0-", 0, 0).kind, RangeKind::Unsatisfiable);
  // The largest 64-bit value still parses as a number. It must be compared with the size before
  // anything is added to it, or it would wrap round to a small offset.
  EXPECT_EQ(select_range("bytes=18446744073709551615-", 10, 0).kind, RangeKind::Unsatisfiable);
}

TEST(AssetMediaType, ByExtension) {
  EXPECT_EQ(asset_media_type("/p/a.m4a"), "audio/mp4");
  EXPECT_EQ(asset_media_type("/p/a.MKV"), "video/x-matroska");
  EXPECT_EQ(asset_media_type("/p/a"), "application/octet-stream");
}

}  // namespace
}  // namespace qdrc::shell
