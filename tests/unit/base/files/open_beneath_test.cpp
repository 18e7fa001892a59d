/*
 * Checks that paths opened or created below a held folder descriptor stay below it, and that a
 * refusal names the component at fault. Tests boil a result down to an Answer through read_answer,
 * so one comparison covers the text read, the errno and the component. The opening tests run on
 * the same small tree by two ways of resolving a path, which must agree. The folder-making tests
 * run once, under a fixed umask.
 */
#include "base/files/open_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// What an open answered: the file's text (or "<folder>"), else the errno and the component.
struct Answer {
  std::string text;
  // Zero stands for an open that worked. The component is then empty, just as text is empty for a
  // refusal, so comparing whole Answers also catches leftovers.
  int code = 0;
  std::string component;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  if (answer.code == 0) return out << "opened: " << answer.text;
  return out << "refused at \"" << answer.component << "\": " << std::strerror(answer.code);
}

Answer opened(std::string text) {
  return {std::move(text), 0, {}};
}
Answer refused(int code, std::string component) {
  return {{}, code, std::move(component)};
}

// Folders have no text to read, so the inode number identifies them. That check has to come before
// the read loop: read fails on a folder and on an O_PATH descriptor, while fstat works on both.
Answer read_answer(const Expected<UniqueFd, BeneathError>& result) {
  if (!result) return refused(result.error().code, result.error().component);
  struct stat info {};
  if (::fstat(result->get(), &info) != 0) return refused(errno, "fstat");
  if (S_ISDIR(info.st_mode)) return opened("<folder " + std::to_string(info.st_ino) + ">");
  std::string text;
  char buffer[64];
  ssize_t n = 0;
  while ((n = ::read(result->get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return opened(text);
}

// The umask can be read only by setting it, so it is changed for a moment and put back. It belongs
// to the whole process, so no other thread should create files meanwhile.
mode_t test_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string folder_text(const fs::path& folder) {
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
  return "<folder " + std::to_string(info.st_ino) + ">";
}

// Each test runs once with the kernel's resolution (where it has one) and once forced to walk.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch outlives the fixture, so TearDown sets it back to false; otherwise later tests
    // would go on walking.
    force_component_walk(GetParam());
    fs::create_directories(dir_ / "base" / "dir" / "sub");
    std::ofstream(dir_ / "base" / "plain.txt") << "plain";
    std::ofstream(dir_ / "base" / "dir" / "nested.txt") << "nested";
    std::ofstream(dir_ / "outside.txt") << "outside";
    fs::create_symlink("plain.txt", dir_ / "base" / "link-at-end");
    fs::create_symlink("dir", dir_ / "base" / "link-in-middle");
    // The target exists, so a refusal here is about the link itself and not about a missing file.
    fs::create_symlink("../outside.txt", dir_ / "base" / "link-out");
    // The target is missing on purpose: an open with O_CREAT that followed this link would make
    // `nowhere`, which a later test looks for.
    fs::create_symlink("nowhere", dir_ / "base" / "dangling");
    base_ = UniqueFd(::open((dir_ / "base").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  void TearDown() override { force_component_walk(false); }

  Answer open(const std::string& relative, int flags = O_RDONLY) {
    return read_answer(open_beneath(base_.get(), relative, flags));
  }

  test::TempDir dir_;
  UniqueFd base_;
};

TEST_P(OpenBeneathTest, AnswersEachPathAlike) {
  RecordProperty("kernel_opens_beneath", kernel_opens_beneath() ? "yes" : "no");
  // Links are refused with ELOOP wherever they stand, even when they point inside the base. `..`
  // and a leading slash give EXDEV, also for `dir/../plain.txt`, which would end up inside.
  // Components are judged from left to right: `missing/../plain.txt` stops with ENOENT at
  // `missing` before the `..` is reached.
  const struct {
    const char* relative;
    int flags;
    Answer expected;
  } cases[] = {
      {"plain.txt", O_RDONLY, opened("plain")},
      {"dir/nested.txt", O_RDONLY, opened("nested")},
      {"./dir//nested.txt", O_RDONLY, opened("nested")},
      {"link-at-end", O_RDONLY, refused(ELOOP, "link-at-end")},
      {"dangling", O_RDONLY, refused(ELOOP, "dangling")},
      {"link-out", O_RDONLY, refused(ELOOP, "link-out")},
      {"link-in-middle/nested.txt", O_RDONLY, refused(ELOOP, "link-in-middle")},
      {"link-in-middle", O_RDONLY | O_DIRECTORY, refused(ELOOP, "link-in-middle")},
      {"..", O_RDONLY | O_DIRECTORY, refused(EXDEV, "..")},
      {"../outside.txt", O_RDONLY, refused(EXDEV, "..")},
      {"dir/../plain.txt", O_RDONLY, refused(EXDEV, "..")},
      {"missing/../plain.txt", O_RDONLY, refused(ENOENT, "missing")},
      {"/etc/hostname", O_RDONLY, refused(EXDEV, "/")},
      {"dir/missing.txt", O_RDONLY, refused(ENOENT, "missing.txt")},
      {"missing/nested.txt", O_RDONLY, refused(ENOENT, "missing")},
      {"plain.txt/x", O_RDONLY, refused(ENOTDIR, "plain.txt")},
      {"plain.txt", O_RDONLY | O_DIRECTORY, refused(ENOTDIR, "plain.txt")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.relative, c.flags), c.expected) << c.relative;
  }
}

TEST_P(OpenBeneathTest, FoldersAndTheBaseItself) {
  const std::string base = folder_text(dir_ / "base");
  EXPECT_EQ(open("", O_RDONLY | O_DIRECTORY), opened(base));
  EXPECT_EQ(open(".", O_RDONLY | O_DIRECTORY), opened(base));
  EXPECT_EQ(open("dir/sub", O_RDONLY | O_DIRECTORY), opened(folder_text(dir_ / "base/dir/sub")));
  EXPECT_EQ(open("dir/sub/", O_PATH | O_DIRECTORY), opened(folder_text(dir_ / "base/dir/sub")));
}

TEST_P(OpenBeneathTest, CreatesTheLastComponentOnlyWhereAsked) {
  auto made = open_beneath(base_.get(), "dir/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made) << std::strerror(made.error().code);
  ASSERT_EQ(::write(made->get(), "new", 3), 3);
  struct stat info {};
  ASSERT_EQ(::fstat(made->get(), &info), 0);
  // The asked mode still passes through the process umask: 0600 under a umask of 022 stays 0600,
  // under 0200 it becomes 0400.
  EXPECT_EQ(info.st_mode & 0777, 0600 & ~test_umask());
  EXPECT_EQ(open("dir/new.txt"), opened("new"));
  EXPECT_EQ(
      read_answer(open_beneath(base_.get(), "dir/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600)),
      refused(EEXIST, "new.txt"));
  // A link at the name is never created through.
  EXPECT_EQ(read_answer(open_beneath(base_.get(), "dangling", O_WRONLY | O_CREAT, 0600)),
            refused(ELOOP, "dangling"));
  EXPECT_FALSE(fs::exists(dir_ / "base" / "nowhere"));
}

TEST_P(OpenBeneathTest, FoldersOnTheWayNeedOnlyTheirSearchPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder";
  // Execute without read lets a path pass through the folder but not list it, so opening `dir` for
  // reading on the way would fail. The answer is kept and compared after the permissions are
  // restored, so the folder is usable again whatever the outcome.
  fs::permissions(dir_ / "base" / "dir", fs::perms::owner_exec);
  const Answer answer = open("dir/nested.txt");
  fs::permissions(dir_ / "base" / "dir", fs::perms::owner_all);
  EXPECT_EQ(answer, opened("nested"));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenBeneathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walked" : "kernel"; });

// Uses lstat, so a link would show its own mode. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class MakeFoldersBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known umask makes the expected modes independent of the caller's: 0777 without the bits of
    // 027 is 0750. The old value is kept for TearDown because the setting is process-wide.
    saved_umask_ = ::umask(027);
    base_ = UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  void TearDown() override { ::umask(saved_umask_); }

  test::TempDir dir_;
  UniqueFd base_;
  mode_t saved_umask_ = 0;
};

TEST_F(MakeFoldersBeneathTest, MakesWhatIsMissingAndLeavesWhatExists) {
  fs::create_directory(dir_ / "kept");
  fs::permissions(dir_ / "kept", fs::perms::owner_all | fs::perms::group_all);
  // `kept` already exists with mode 0770 and must keep it, although the call asks for 0700; that
  // mode goes to the new folders `a` and `b`.
  auto exact = make_folders_beneath(base_.get(), "kept/a/b", {0700, true});
  ASSERT_TRUE(exact) << std::strerror(exact.error().code);
  EXPECT_EQ(mode_of(dir_ / "kept"), 0770u);
  EXPECT_EQ(mode_of(dir_ / "kept/a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "kept/a/b"), 0700u);
  EXPECT_EQ(read_answer(exact), opened(folder_text(dir_ / "kept/a/b")));
  // The folder given back is a real one: it can be listed and written in.
  EXPECT_EQ(::mkdirat(exact->get(), "c", 0700), 0);

  auto masked = make_folders_beneath(base_.get(), "m/n", {0777, false});
  ASSERT_TRUE(masked);
  EXPECT_EQ(mode_of(dir_ / "m"), 0750u);
  EXPECT_EQ(mode_of(dir_ / "m/n"), 0750u);

  // An empty path names the base itself, so nothing is made.
  auto existing = make_folders_beneath(base_.get(), "", {0700, true});
  EXPECT_EQ(read_answer(existing), opened(folder_text(dir_.path())));
}

TEST_F(MakeFoldersBeneathTest, RefusesWhatOpenBeneathRefusesAndMakesNothingPastIt) {
  fs::create_directory(dir_ / "real");
  fs::create_symlink("real", dir_ / "link");
  std::ofstream(dir_ / "file") << "x";
  const struct {
    const char* relative;
    Answer expected;
  } cases[] = {
      {"link/a", refused(ELOOP, "link")},   {"link", refused(ELOOP, "link")},
      {"file/a", refused(ENOTDIR, "file")}, {"new/../a", refused(EXDEV, "..")},
      {"/tmp/a", refused(EXDEV, "/")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_answer(make_folders_beneath(base_.get(), c.relative, {0700, true})), c.expected)
        << c.relative;
  }
  // `real/a` would exist had the link been followed, and `a` had `new/..` led back to the base.
  EXPECT_FALSE(fs::exists(dir_ / "real" / "a"));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  // The components before the refusal are made: they are inside, and were asked for.
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
}

}  // namespace
}  // namespace qdrc
