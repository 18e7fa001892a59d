/*
 * Tests the steps of serving a local file to the page, each by itself: a URL is decoded to an
 * absolute path, the path is opened below a base folder, a Range header picks the bytes, a budget
 * limits how many are in flight, and the extension gives the media type. The tests that open files
 * share a fixture that builds a small tree on disk before each test and removes it afterwards. The
 * others compare inputs with expected answers, and the range tests take the file size as a plain
 * number, so they need no file.
 */
#include "shell/transport/asset_protocol.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qdrc::shell {
namespace {

namespace fs = std::filesystem;

TEST(AssetUrlPath, DecodesTheConvertedPathOnce) {
  EXPECT_EQ(asset_url_path("asset://localhost/%2Fhome%2Fu%2Fa%20b.m4a"), "/home/u/a b.m4a");
  // `%252e` decodes to `%2e` and must stay that way; a second decoding would turn this path into
  // `/x..`.
  EXPECT_EQ(asset_url_path("asset://localhost/%2Fx%252e%252e"), "/x%2e%2e");
}

TEST(AssetUrlPath, RefusesEverythingElse) {
  // The rules hold for the decoded path, so `%2E%2E` is refused like a plain `..`. A NUL byte
  // would cut the name short in a C call, and a broken escape such as `%2` or `%zz` is refused
  // rather than passed through. An unescaped query or fragment is refused as well.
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

// The tree has one file inside `previews`, one outside it, and a link in `previews` to each of
// them.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Removing the folder
    // first clears what an aborted run with the same id may have left.
    root_ = fs::temp_directory_path() / ("qdrc-scope-" + std::to_string(::getpid()));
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

// Reads pieces of up to 64 bytes until read gives 0 at the end or -1 on an error, so after an
// error the text so far is returned. The descriptor stays open for its owner to close.
std::string read_all(int fd) {
  std::string text;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST_F(ScopeTest, OpensRegularFilesBelowTheBaseOnlyAndNoLinks) {
  auto clip = open_below((root_ / "previews" / "sub" / "clip.m4a").string(), root_);
  ASSERT_TRUE(clip);
  EXPECT_EQ(read_all(clip->fd()), "clip");
  // The temporary folder may itself lie behind a link, so the base is resolved before the
  // comparison.
  EXPECT_EQ(clip->real_path(), fs::canonical(root_) / "previews" / "sub" / "clip.m4a");
  // A link is refused even when it stays inside: the name could be swapped for another link.
  EXPECT_FALSE(open_below((root_ / "previews" / "in").string(), root_));
  EXPECT_FALSE(open_below((root_ / "previews" / "out").string(), root_));
  fs::create_symlink(root_ / "previews" / "sub", root_ / "previews" / "sublink");
  // A link in the middle of the path is refused like one at its end, although the file behind it
  // is a regular one inside the base.
  EXPECT_FALSE(open_below((root_ / "previews" / "sublink" / "clip.m4a").string(), root_));
  EXPECT_FALSE(open_below((root_ / "previews" / "sub").string(), root_));
  EXPECT_FALSE(open_below(root_.string(), root_));
  EXPECT_FALSE(open_below((root_ / "previews" / "missing.m4a").string(), root_));
  EXPECT_FALSE(open_below((root_ / "previews" / "sub" / "clip.m4a").string(), root_ / "nothing"));
  // Without its `..` folded away this path starts with the base, yet it names an existing file
  // outside it.
  EXPECT_FALSE(open_below((root_ / "previews" / ".." / "secret.txt").string(), root_ / "previews"));
  EXPECT_FALSE(open_below("relative/clip.m4a", root_));
  ASSERT_EQ(::mkfifo((root_ / "previews" / "pipe").c_str(), 0600), 0);
  // Opening a pipe to read normally waits for a writer, and there is none here, so the refusal
  // must come without such a wait or the test would hang.
  EXPECT_FALSE(open_below((root_ / "previews" / "pipe").string(), root_));
  // A sibling folder whose name starts like the base's is not inside it.
  fs::create_directories(root_.string() + "-2");
  std::ofstream(root_.string() + "-2/x") << "x";
  EXPECT_FALSE(open_below(root_.string() + "-2/x", root_));
  fs::remove_all(root_.string() + "-2");
}

// Links are refused below the base, but the base itself may be one. The file is asked for by the
// link's name and by the real name, and both must give the same real path.
TEST_F(ScopeTest, TheBaseMayBeReachedThroughALink) {
  const fs::path alias = root_.string() + "-alias";
  fs::remove(alias);
  fs::create_symlink(root_, alias);
  auto through_alias = open_below((alias / "previews" / "sub" / "clip.m4a").string(), alias);
  auto through_real = open_below((root_ / "previews" / "sub" / "clip.m4a").string(), alias);
  // Removed before the asserts, since a failing one leaves the test at once and the link would
  // stay on disk.
  fs::remove(alias);
  ASSERT_TRUE(through_alias);
  ASSERT_TRUE(through_real);
  EXPECT_EQ(through_alias->real_path(), through_real->real_path());
}

// A name that flips between a file and a link to an outside file while it is read: no read may
// return the outside file.
TEST_F(ScopeTest, ASwappedLinkNeverLeadsOut) {
  const fs::path name = root_ / "previews" / "flip";
  std::ofstream(name) << "inside";
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const fs::path file_tmp = root_ / "previews" / "flip.file";
    const fs::path link_tmp = root_ / "previews" / "flip.link";
    for (long i = 0; i < 5'000'000 && !stop; ++i) {  // ends by itself if the reader stalls
      // Each replacement is made under another name and then renamed over `flip`. A rename
      // replaces its target in one step, so the name is at any moment either the file or the link,
      // never absent.
      fs::create_symlink(root_ / "secret.txt", link_tmp);
      fs::rename(link_tmp, name);
      // The unnamed stream closes at the end of this statement, so the text is written out before
      // the rename makes the file visible.
      std::ofstream(file_tmp) << "inside";
      fs::rename(file_tmp, name);
      ++swaps;
    }
  });
  long inside = 0, outside = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    auto opened = open_below(name.string(), root_);
    if (!opened) {
      // A refusal is a right answer: the link may have been in place at that moment.
      ++refused;
      continue;
    }
    // Reading goes through the open descriptor, so a swap after the opening cannot change which
    // file is read.
    const std::string text = read_all(opened->fd());
    if (text == "secret") ++outside;
    if (text == "inside") ++inside;
  }
  // The flag ends the swapper early, and join then waits for it. Destroying a thread that was not
  // joined ends the whole program, so no ASSERT may stand between its start and this join.
  stop = true;
  swapper.join();
  // Without at least one swap and one good read, a count of zero outside reads would prove
  // nothing.
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(outside, 0) << inside << " inside, " << refused << " refused";
  EXPECT_GT(inside, 0);
}

TEST(SelectRange, ReadsTheFormsMediaElementsSend) {
  // `first` and `last` are both inclusive, so the whole file of 1000 bytes is 0 to 999. The zeros
  // in Unsatisfiable rows are placeholders that are not compared.
  struct Case {
    std::optional<std::string_view> header;
    RangeKind kind;
    std::uint64_t first, last;
  };
  // A header that cannot be read as one range gives the whole file; Unsatisfiable is for a
  // well-formed range that selects no byte. A suffix counts from the end, so `bytes=-10` starts at
  // 1000 - 10 = 990, and `bytes=-5000` stops at 0.
  const Case cases[] = {
      {std::nullopt, RangeKind::Whole, 0, 999},
      {"bytes=0-99", RangeKind::Partial, 0, 99},
      {"bytes=100-", RangeKind::Partial, 100, 999},
      {"bytes=-10", RangeKind::Partial, 990, 999},
      {"bytes=-5000", RangeKind::Partial, 0, 999},
      {"bytes=900-5000", RangeKind::Partial, 900, 999},
      // Several ranges: the whole file, not the first range alone.
      {"bytes=0-0, 5-9", RangeKind::Whole, 0, 999},
      {"bytes=0-9,20-29", RangeKind::Whole, 0, 999},
      {"bytes=0-9,", RangeKind::Partial, 0, 9},  // an empty element is no range
      // The unit's name in any letter case.
      {"Bytes=0-9", RangeKind::Partial, 0, 9},
      {"BYTES=0-9", RangeKind::Partial, 0, 9},
      {"bYtEs=-10", RangeKind::Partial, 990, 999},
      // Positions beyond 2^64-1 are positions still.
      {"bytes=18446744073709551616-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-99999999999999999999999", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-99999999999999999999999", RangeKind::Partial, 0, 999},
      {"bytes=-99999999999999999999999", RangeKind::Partial, 0, 999},
      {"bytes=99999999999999999999999-5", RangeKind::Whole, 0, 999},
      {"bytes=1x-2", RangeKind::Whole, 0, 999},
      {"bytes=+1-2", RangeKind::Whole, 0, 999},
      {" bytes=1-2 ", RangeKind::Partial, 1, 2},
      {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"items=0-1", RangeKind::Whole, 0, 999},
      {"bytes=5-1", RangeKind::Whole, 0, 999},
      {"bytes=a-b", RangeKind::Whole, 0, 999},
      {"bytes=", RangeKind::Whole, 0, 999},
  };
  for (const auto& c : cases) {
    // The 0 means no cap on the part, so `bytes=100-` runs to the end of the file.
    RangeAnswer answer = select_range(c.header, 1000, 0);
    EXPECT_EQ(answer.kind, c.kind) << c.header.value_or("(none)");
    if (c.kind != RangeKind::Unsatisfiable) {
      EXPECT_EQ(answer.range.first, c.first) << c.header.value_or("(none)");
      EXPECT_EQ(answer.range.last, c.last) << c.header.value_or("(none)");
    }
  }
}

// The answers carry no validator, so an If-Range can never match: the whole file.
TEST(SelectRange, AnIfRangeGivesTheWholeFile) {
  // An empty If-Range still counts as present. The header is set aside before its positions
  // matter, so even `bytes=5000-`, past the end, gives the whole file.
  for (std::string_view if_range : {"\"some-tag\"", "Wed, 21 Oct 2015 07:28:00 GMT", ""}) {
    EXPECT_EQ(select_range("bytes=0-9", 1000, 0, if_range).kind, RangeKind::Whole) << if_range;
    EXPECT_EQ(select_range("bytes=5000-", 1000, 0, if_range).kind, RangeKind::Whole) << if_range;
  }
  EXPECT_EQ(select_range("bytes=0-9", 1000, 0, std::nullopt).kind, RangeKind::Partial);
}

TEST(SelectRange, CapsAPartAndNeverRunsPastTheEnd) {
  // A file of 100 MiB with a cap of 4 MiB: the part starts at 10 and ends at 10 + 4194304 - 1 =
  // 4194313, not at the end of the file.
  RangeAnswer open = select_range("bytes=10-", 100u << 20, 4u << 20);
  EXPECT_EQ(open.range.first, 10u);
  EXPECT_EQ(open.range.length(), 4u << 20);
  // An empty file has no byte 0, so even the widest range selects nothing.
  EXPECT_EQ(select_range("bytes=0-", 0, 0).kind, RangeKind::Unsatisfiable);
  EXPECT_EQ(select_range("bytes=18446744073709551615-", 10, 0).kind, RangeKind::Unsatisfiable);
}

// A refused take uses up nothing: 4 and 6 fill the budget of 10, and once 4 are given back, the
// failed take(5) still leaves room for take(4).
TEST(RangeBudget, RefusesWhatDoesNotFitUntilBytesAreGivenBack) {
  RangeBudget budget(10);
  EXPECT_TRUE(budget.take(4));
  EXPECT_TRUE(budget.take(6));
  EXPECT_FALSE(budget.take(1));
  budget.give_back(4);
  EXPECT_FALSE(budget.take(5));
  EXPECT_TRUE(budget.take(4));
  // More than the whole budget never fits, however large (no wrap-around).
  RangeBudget empty(10);
  EXPECT_FALSE(empty.take(11));
  EXPECT_FALSE(empty.take(UINT64_MAX));
  EXPECT_TRUE(empty.take(10));
  EXPECT_EQ(ranges_in_flight_text(128u << 20),
            "Too many asset ranges in flight: at most 128 MiB are sent at once; ask again when "
            "one has arrived");
}

TEST(AssetMediaType, ByExtension) {
  // The extension matches in any letter case, and a name without one gets the general binary type.
  EXPECT_EQ(asset_media_type("/p/a.m4a"), "audio/mp4");
  EXPECT_EQ(asset_media_type("/p/a.MKV"), "video/x-matroska");
  EXPECT_EQ(asset_media_type("/p/a"), "application/octet-stream");
}

}  // namespace
}  // namespace qdrc::shell
