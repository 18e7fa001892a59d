/*
 * Exercises the two steps between a downloaded package and files on disk: judging one member by
 * its names alone, and unpacking a whole gzip-compressed tar into a folder. The first test runs
 * check_member over a table. The rest use a fixture that turns entries into package bytes, writes
 * them to a temporary folder and hands an open descriptor to unpack_package together with an empty
 * "out" folder beside the package. Outcomes are read from the returned status, by a piece of its
 * message, and from the disk, inside "out" as well as around it.
 */
#include "shell/updater/archive.hpp"
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;
using test::EntryType;
using test::TarEntry;

// The tools this build links the program to.
SystemTools build_tools() {
  // Only the tool paths are taken from the config, so the version given here has no bearing on the
  // tests.
  return build_updater_config("1.1.0").system_tools;
}

// check_member gets a path, a type and a link target and touches no disk, so links can be judged
// here without their targets existing. A relative target is followed from the link's own folder:
// bin/quillbrook-drc with ../lib/quillbrook-drc/quillbrook-drc goes up from bin to the package
// root and down into lib, which stays inside.
TEST(UpdaterArchive, MemberChecks) {
  struct Case {
    MemberInfo member;
    const char* result;  // the normalised path, or a piece of the refusal
    bool ok;
  };
  // The accepted rows also fix the normal form: "." parts, doubled slashes and a trailing slash
  // vanish, so "lib//quillbrook-drc/./icons/a.png" becomes "lib/quillbrook-drc/icons/a.png" and
  // "./" becomes the empty path, which is valid for the root folder. An absolute link target
  // passes only when link name and tool belong together: "ffmpeg" may point at /usr/bin/ffmpeg,
  // but neither "sh" at that path nor "ffmpeg" at /usr/bin/ffprobe may.
  const Case cases[] = {
      {{"./lib/quillbrook-drc/quillbrook-drc", MemberType::File, ""},
       "lib/quillbrook-drc/quillbrook-drc",
       true},
      {{"lib//quillbrook-drc/./icons/a.png", MemberType::File, ""},
       "lib/quillbrook-drc/icons/a.png",
       true},
      {{"./", MemberType::Directory, ""}, "", true},
      {{"lib/", MemberType::Directory, ""}, "lib", true},
      {{"share/metainfo/x.xml", MemberType::File, ""}, "share/metainfo/x.xml", true},
      {{"bin/quillbrook-drc", MemberType::Symlink, "../lib/quillbrook-drc/quillbrook-drc"},
       "bin/quillbrook-drc",
       true},
      {{"lib/quillbrook-drc/ffmpeg", MemberType::Symlink, "/usr/bin/ffmpeg"},
       "lib/quillbrook-drc/ffmpeg",
       true},
      {{"lib/quillbrook-drc/ffprobe", MemberType::Symlink, "/usr/bin/ffprobe"},
       "lib/quillbrook-drc/ffprobe",
       true},
      {{"lib/quillbrook-drc/b", MemberType::Hardlink, "./lib/quillbrook-drc/a"},
       "lib/quillbrook-drc/b",
       true},
      {{"", MemberType::File, ""}, "an empty name", false},
      {{"/etc/passwd", MemberType::File, ""}, "an absolute path", false},
      {{"lib/quillbrook-drc/../../../x", MemberType::File, ""}, "\"..\"", false},
      {{"..", MemberType::Directory, ""}, "\"..\"", false},
      {{"etc/cron.d/x", MemberType::File, ""}, "outside lib/quillbrook-drc, bin and share", false},
      {{"lib/libc.so.6", MemberType::File, ""}, "outside", false},
      {{"lib", MemberType::File, ""}, "outside", false},
      {{"lib/quillbrook-drc/null", MemberType::Other, ""}, "device node", false},
      {{"lib/quillbrook-drc/x", MemberType::Symlink, "/etc"}, "absolute path", false},
      {{"lib/quillbrook-drc/ffmpeg", MemberType::Symlink, "/bin/sh"}, "absolute path", false},
      {{"lib/quillbrook-drc/sh", MemberType::Symlink, "/usr/bin/ffmpeg"}, "absolute", false},
      // Only the very tools the build links to, not any path that ends in their names.
      {{"lib/quillbrook-drc/ffmpeg", MemberType::Symlink, "/home/someone/bin/ffmpeg"},
       "absolute path",
       false},
      {{"lib/quillbrook-drc/ffmpeg", MemberType::Symlink, "/usr/bin/../../anywhere/ffmpeg"},
       "absolute path",
       false},
      {{"lib/quillbrook-drc/ffprobe", MemberType::Symlink, "/usr/bin/../bin/ffprobe"},
       "absolute path",
       false},
      {{"lib/quillbrook-drc/ffmpeg", MemberType::Symlink, "/usr/bin/ffprobe"}, "absolute", false},
      {{"lib/quillbrook-drc/ffprobe", MemberType::Symlink, "/tmp/ffprobe"}, "absolute", false},
      {{"lib/quillbrook-drc/x", MemberType::Symlink, "../../.."}, "leads out", false},
      {{"lib/quillbrook-drc/x", MemberType::Symlink, "../other"}, "leads out", false},
      {{"share/x", MemberType::Symlink, ""}, "without a target", false},
      {{"lib/quillbrook-drc/h", MemberType::Hardlink, "/etc/shadow"}, "absolute", false},
      {{"lib/quillbrook-drc/h", MemberType::Hardlink, "etc/shadow"}, "hard link", false},
      {{"lib/quillbrook-drc", MemberType::Symlink, "../share/p"}, "must be a folder", false},
      {{"./lib/quillbrook-drc/", MemberType::File, ""}, "must be a folder", false},
      {{"share", MemberType::Symlink, "bin"}, "must be a folder", false},
      {{"bin", MemberType::Hardlink, "share/x"}, "must be a folder", false},
  };
  for (const Case& c : cases) {
    auto result = check_member(c.member, build_tools());
    // This must be an ASSERT: the branches below read either the value or the error, and the wrong
    // one does not exist if the outcome differs from the table.
    ASSERT_EQ(static_cast<bool>(result), c.ok) << c.member.path << " -> " << c.member.link_target;
    if (c.ok) {
      EXPECT_EQ(*result, c.result);
    } else {
      // A refusal is matched by a piece of its message, so the table can stay short while still
      // telling which rule refused the member.
      EXPECT_NE(app_error_message(result.error()).find(c.result), std::string::npos)
          << app_error_message(result.error());
    }
  }
}

// Gives each test its own temporary folder. The package and the unpack folder "out" both lie in
// it, so a member that climbs one level above "out" lands in dir_, where a test can look for it.
class UpdaterUnpack : public ::testing::Test {
 protected:
  // For packages that can be described as ordinary entries; tests that need exact header fields
  // build the bytes themselves and call unpack_bytes.
  Status unpack(const std::vector<TarEntry>& entries, const UnpackLimits& limits = {}) {
    return unpack_bytes(test::tar_gz_bytes(entries), limits);
  }
  // Can be called repeatedly within one test: the package is overwritten and "out" starts empty
  // each time, so no member of an earlier case can collide with a later one. What the last call
  // unpacked stays on disk for the test to inspect.
  Status unpack_bytes(const std::string& package, const UnpackLimits& limits = {}) {
    test::write_file(dir_ / "p.tar.gz", package);
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    fs::create_directory(dir_ / "out");
    const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    // canonical resolves links in the temporary folder's own path and needs an existing path, so
    // "out" has to be created first. The descriptor remains the caller's to close.
    Status status = unpack_package(fd, fs::canonical(dir_ / "out"), build_tools(), limits);
    ::close(fd);
    return status;
  }
  test::TempDir dir_;
};

TEST_F(UpdaterUnpack, UnpacksAProgramPackage) {
  // The other tests mostly expect refusals; this one shows that a complete, ordinary package gets
  // through the same checks with its content, modes and links intact.
  ASSERT_TRUE(test::succeeded(unpack(test::program_package("1.2.0"))));
  const fs::path out = dir_ / "out";
  EXPECT_EQ(test::read_file(out / "lib/quillbrook-drc/quillbrook-drc"),
            "#!/bin/sh\n# quillbrook-drc-version:1.2.0\necho \"Quillbrook DRC 1.2.0\"\n");
  // The owner's execute bit has to survive unpacking, or the installed program could not be
  // started.
  const auto perms = fs::status(out / "lib/quillbrook-drc/quillbrook-drc").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  // read_symlink returns the stored text without following it, so this holds on a machine that has
  // no ffmpeg installed.
  EXPECT_EQ(fs::read_symlink(out / "lib/quillbrook-drc/ffmpeg"), "/usr/bin/ffmpeg");
  EXPECT_EQ(fs::read_symlink(out / "bin/quillbrook-drc"), "../lib/quillbrook-drc/quillbrook-drc");
}

// Mode 06777 is set-user-id (04000) and set-group-id (02000) on top of 0777. After unpacking, both
// special bits and the write bit for others must be gone, whatever the header asked for.
TEST_F(UpdaterUnpack, DropsSetIdBits) {
  ASSERT_TRUE(unpack({{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "x", "", 06777}}));
  const auto perms = fs::status(dir_ / "out/lib/quillbrook-drc/quillbrook-drc").permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write),
            fs::perms::none);
}

// Each case must fail for its own reason, and the places around the unpack folder are checked as
// well, because a refusal that comes after the write would be too late.
TEST_F(UpdaterUnpack, RefusesHostileMembersAndWritesNothingOutside) {
  struct Case {
    std::vector<TarEntry> entries;
    const char* why;
  };
  const Case cases[] = {
      {{{"/tmp/qdrc-evil", EntryType::File, "x"}}, "absolute path"},
      {{{"lib/quillbrook-drc/../../evil", EntryType::File, "x"}}, "\"..\""},
      {{{"evil", EntryType::File, "x"}}, "outside"},
      {{{"lib/quillbrook-drc/d", EntryType::CharDevice}}, "device node"},
      {{{"lib/quillbrook-drc/f", EntryType::Fifo}}, "device node"},
      {{{"lib/quillbrook-drc/up", EntryType::Symlink, "", "../../.."}}, "leads out"},
      // A link that passes the lexical check only because it goes through another link.
      {{{"share/deep/", EntryType::Directory},
        {"share/deep/er/", EntryType::Directory},
        {"lib/quillbrook-drc/a", EntryType::Symlink, "", "../../share"},
        {"lib/quillbrook-drc/b", EntryType::Symlink, "", "a/../../quillbrook-drc/x"}},
       "leads out"},
      // A file written through a link that points at a folder of the package.
      {{{"share/", EntryType::Directory},
        {"lib/quillbrook-drc/s", EntryType::Symlink, "", "../../share"},
        {"lib/quillbrook-drc/s/x", EntryType::File, "x"}},
       "could not be unpacked"},
      // The same member twice: the second would overwrite the first.
      {{{"share/a", EntryType::File, "1"}, {"./share//a", EntryType::File, "2"}}, "appears twice"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    const Status status = unpack(c.entries);
    // The label names the last entry, since that is the one whose name, type or link is at fault;
    // the entries before it only set the scene.
    ASSERT_FALSE(status) << c.why << " " << c.entries.back().path;
    EXPECT_NE(app_error_message(status.error()).find(c.why), std::string::npos)
        << app_error_message(status.error());
    // This path is fixed and lies outside the temporary folder, so a file left there by anything
    // else also fails the test.
    EXPECT_FALSE(fs::exists("/tmp/qdrc-evil"));
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    // This is where the chained link would lead. By its text,
    // lib/quillbrook-drc/a/../../quillbrook-drc/x is lib/quillbrook-drc/x, inside the package. On
    // disk "a" is out/share, so the first ".." gives out, the second gives dir_, and the path ends
    // at dir_/quillbrook-drc/x.
    EXPECT_FALSE(fs::exists(dir_ / "quillbrook-drc"));
  }
}

// The limits are the total of unpacked bytes, then the number of members. 5000 bytes break the
// bound of 4096 although that many equal letters compress to far less, so the size of the package
// itself says nothing.
TEST_F(UpdaterUnpack, BoundsTheUnpackedSizeAndMemberCount) {
  const Status big =
      unpack({{"share/big", EntryType::File, std::string(5000, 'z')}}, UnpackLimits{4096, 100});
  ASSERT_FALSE(big);
  EXPECT_NE(app_error_message(big.error()).find("more than allowed"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir_ / "out", ec);
  // Folders count as members: "share/" and the two files make three against a limit of two, while
  // their two bytes of data stay far below the size limit.
  const Status many = unpack({{"share/", EntryType::Directory},
                              {"share/a", EntryType::File, "1"},
                              {"share/b", EntryType::File, "2"}},
                             UnpackLimits{4096, 2});
  ASSERT_FALSE(many);
  EXPECT_NE(app_error_message(many.error()).find("too many members"), std::string::npos);
}

// A hard link naming a link whose path passes the names' check but leads out on disk, with data
// announced by a pax size record. Nothing outside may change before the refusal: neither a
// file's mode or content nor a folder's mode.
TEST_F(UpdaterUnpack, NothingOutsideChangesThroughAHardLinkToALink) {
  // The victims lie in dir_/share, beside "out". Link b reaches them because "a" is out/share/deep
  // on disk: three ".." lead from there through out/share and out to dir_. By the text alone the
  // same three steps only go from lib/quillbrook-drc/a to the package root, so the target looks
  // like share/ inside the package.
  fs::create_directories(dir_ / "share/private-folder");
  test::write_file(dir_ / "share/private-file", "secret");
  fs::permissions(dir_ / "share/private-file", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_ / "share/private-folder", fs::perms::owner_all);
  struct Case {
    const char* victim;
    unsigned mode;
    std::string data;
  };
  // The modes differ from what the victims have (0600 for the file, 0700 for the folder), so a
  // chmod through the link would show. Cases with and without data are both needed, as a hard link
  // that carries data can also lead to a write.
  const Case cases[] = {{"private-file", 0755, "HELLO"},
                        {"private-file", 0755, ""},
                        {"private-folder", 0000, ""},
                        {"private-folder", 0000, "x"}};
  for (const Case& c : cases) {
    // The type flags are those of the tar format: '5' is a folder, '2' a symbolic link and '1' a
    // hard link. The order matters, since b only leads outside once "a" exists, and h needs b.
    std::vector<test::RawMember> members = {
        {"share/deep/", '5', "", 0755},
        // Lexically share/deep; on disk a folder deeper than the name says.
        {"lib/quillbrook-drc/a", '2', "../../share/deep", 0777},
        // Lexically share/<victim>; on disk beside the unpack folder.
        {"lib/quillbrook-drc/b", '2', std::string("a/../../../share/") + c.victim, 0777},
        {"lib/quillbrook-drc/h", '1', "lib/quillbrook-drc/b", c.mode, c.data},
    };
    if (!c.data.empty()) members.back().pax = {{"size", std::to_string(c.data.size())}};
    const Status status = unpack_bytes(test::raw_tar_gz_bytes(members));
    // EXPECT rather than ASSERT, so that the state of the victims is still checked and reported if
    // the package was wrongly accepted.
    EXPECT_FALSE(status) << c.victim << " " << c.data;
    EXPECT_EQ(test::read_file(dir_ / "share/private-file"), "secret");
    EXPECT_EQ(fs::status(dir_ / "share/private-file").permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << c.victim << " " << c.data;
    EXPECT_EQ(fs::status(dir_ / "share/private-folder").permissions(), fs::perms::owner_all)
        << c.victim << " " << c.data;
  }
}

// A hard link may only name a regular file that this package unpacked before it.
TEST_F(UpdaterUnpack, AHardLinkNamesOnlyAFileOfThisPackage) {
  ASSERT_TRUE(test::succeeded(unpack(
      {{"share/a", EntryType::File, "one"}, {"share/b", EntryType::Hardlink, "", "share/a"}})));
  // Both names must be the same file on disk; a copy with equal content would not pass.
  EXPECT_TRUE(fs::equivalent(dir_ / "out/share/a", dir_ / "out/share/b"));
  // In the last case share/l is a link to a regular file that the package did unpack, yet naming
  // the link is still refused: the named member itself must be the regular file.
  const std::vector<std::vector<TarEntry>> refused = {
      {{"share/b", EntryType::Hardlink, "", "share/a"}},  // not (yet) unpacked
      {{"share/d/", EntryType::Directory}, {"share/b", EntryType::Hardlink, "", "share/d"}},
      {{"share/l", EntryType::Symlink, "", "a"},
       {"share/a", EntryType::File, "one"},
       {"share/b", EntryType::Hardlink, "", "share/l"}},
  };
  for (const auto& entries : refused) {
    const Status status = unpack(entries);
    ASSERT_FALSE(status) << entries.back().link;
    EXPECT_NE(app_error_message(status.error()).find("hard link"), std::string::npos)
        << app_error_message(status.error());
  }
}

TEST_F(UpdaterUnpack, RefusesSparseMembersRepeatedNamesAndLinkedFolders) {
  struct Case {
    std::vector<TarEntry> entries;
    const char* why;
  };
  // A sparse member can declare a huge size with hardly any data behind it: here 1ull << 40, one
  // tebibyte, against a few stored bytes.
  TarEntry sparse("share/hole", EntryType::File, "466 bytes of data at the end");
  sparse.sparse_size = 1ull << 40;
  // Names are compared after normalising and regardless of type, so "share/x" and "share/x/"
  // collide in either order, and so does a folder listed twice. The link from lib/quillbrook-drc
  // to ../share/p stays inside the package, so the rule against leading out would not catch it;
  // the package's main folders must be real folders for that reason.
  const Case cases[] = {
      {{sparse}, "sparse"},
      {{{"share/x", EntryType::File, "1"}, {"share/x/", EntryType::Directory}}, "appears twice"},
      {{{"share/x/", EntryType::Directory}, {"share/x", EntryType::File, "1"}}, "appears twice"},
      {{{"share/", EntryType::Directory}, {"./share", EntryType::Directory}}, "appears twice"},
      {{{"share/x", EntryType::File, "1"}, {"share/x", EntryType::Symlink, "", "y"}},
       "appears twice"},
      {{{"share/p/", EntryType::Directory},
        {"lib/quillbrook-drc", EntryType::Symlink, "", "../share/p"},
        {"share/p/quillbrook-drc", EntryType::File, "#!/bin/sh\n", "", 0755}},
       "must be a folder"},
      {{{"share", EntryType::Symlink, "", "lib/quillbrook-drc"}}, "must be a folder"},
      {{{"bin", EntryType::Symlink, "", "share"}}, "must be a folder"},
  };
  for (const Case& c : cases) {
    const Status status = unpack(c.entries);
    ASSERT_FALSE(status) << c.why << " " << c.entries.back().path;
    EXPECT_NE(app_error_message(status.error()).find(c.why), std::string::npos)
        << app_error_message(status.error());
  }
  EXPECT_FALSE(fs::exists(dir_ / "out/share/hole"));
}

// The members' declared sizes are summed as their headers arrive: the member that passes the
// bound is refused before any of it is written.
TEST_F(UpdaterUnpack, RefusesBeforeWritingTheMemberThatPassesTheBound) {
  // The first file brings the sum to 3000, within 4096; the second would bring it to 8000.
  const Status status = unpack({{"share/", EntryType::Directory},
                                {"share/first", EntryType::File, std::string(3000, 'a')},
                                {"share/bomb", EntryType::File, std::string(5000, 'z')}},
                               UnpackLimits{4096, 100});
  ASSERT_FALSE(status);
  EXPECT_NE(app_error_message(status.error()).find("more than allowed"), std::string::npos);
  // Members unpacked before the refusal stay on disk, so clearing the folder after a failure is up
  // to the caller.
  EXPECT_TRUE(fs::exists(dir_ / "out/share/first"));
  EXPECT_FALSE(fs::exists(dir_ / "out/share/bomb"));
}

// A write that fails names its cause. The file size limit of a child process stands in for a
// full disk (the same failing write, with EFBIG instead of ENOSPC).
TEST_F(UpdaterUnpack, AFailedWriteNamesItsCause) {
  // The package and "out" are made before the fork, so the child's file size limit affects only
  // the unpacking. The 200000 bytes must exceed that limit of 65536.
  test::write_tar_gz(dir_ / "p.tar.gz", {{"share/big", EntryType::File, std::string(200000, 'q')}});
  fs::create_directory(dir_ / "out");
  // Assertions that fail in a forked child would not reach this process, so the child checks
  // nothing and sends its message back through the pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; only when it is ignored
  // does the write return EFBIG. The child leaves with _exit so that it runs neither the
  // destructors nor the rest of the test in its copy of the process.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    const Status status = unpack_package(fd, fs::canonical(dir_ / "out"), build_tools());
    const std::string message = status ? "ok" : app_error_message(status.error());
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  // Reads until end of file, which comes only once every write end is closed; that is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(message.find("share/big"), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
}

// Bytes that are no archive at all must come back as an ordinary error status that the caller can
// show.
TEST_F(UpdaterUnpack, RefusesWhatIsNotATarGz) {
  test::write_file(dir_ / "p.tar.gz", "this is not an archive");
  fs::create_directory(dir_ / "out");
  const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
  const Status status = unpack_package(fd, dir_ / "out", build_tools());
  ::close(fd);
  ASSERT_FALSE(status);
  EXPECT_NE(app_error_message(status.error()).find("could not be unpacked"), std::string::npos);
}

}  // namespace
}  // namespace qdrc::updater
