/*
 * Tests the unpacking of a program package at two levels. check_member is asked about single
 * MemberInfo values, which covers the naming and link rules one by one. unpack_package then runs
 * on real .tar.gz files that the fixture writes into a temporary folder, which covers what depends
 * on the disk or on several members together: modes, links that pass through links, duplicates and
 * limits.
 */
#include "shell/updater/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;
using test::EntryType;
using test::TarEntry;

TEST(UpdaterArchive, MemberChecks) {
  struct Case {
    MemberInfo member;
    const char* result;  // the normalised path, or a piece of the refusal
    bool ok;
  };
  // Accepted names come back without "." parts and doubled slashes, so "./" becomes an empty path,
  // while a name that is empty from the start is refused. "lib" passes as a directory but not as a
  // file. A relative symlink target counts from the link's own folder: "../other" in
  // lib/quillbrook-drc means lib/other and leads out. A hard link target counts from the package
  // root instead. An absolute target depends on both ends: /usr/bin/ffmpeg is accepted for the
  // link named ffmpeg but not for sh, and /bin/sh is refused for ffmpeg.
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
      {{"lib/quillbrook-drc/x", MemberType::Symlink, "../../.."}, "leads out", false},
      {{"lib/quillbrook-drc/x", MemberType::Symlink, "../other"}, "leads out", false},
      {{"share/x", MemberType::Symlink, ""}, "without a target", false},
      {{"lib/quillbrook-drc/h", MemberType::Hardlink, "/etc/shadow"}, "absolute", false},
      {{"lib/quillbrook-drc/h", MemberType::Hardlink, "etc/shadow"}, "hard link", false},
  };
  for (const Case& c : cases) {
    auto result = check_member(c.member);
    // Fatal, because the branches below read the value or the error, and only the expected one
    // exists.
    ASSERT_EQ(static_cast<bool>(result), c.ok) << c.member.path << " -> " << c.member.link_target;
    if (c.ok) {
      EXPECT_EQ(*result, c.result);
    } else {
      // Only a piece of the refusal is compared, which leaves the rest of the wording free to
      // change.
      EXPECT_NE(app_error_message(result.error()).find(c.result), std::string::npos)
          << app_error_message(result.error());
    }
  }
}

class UpdaterUnpack : public ::testing::Test {
 protected:
  // Writes the entries as p.tar.gz and unpacks them into "out" through an open descriptor, which
  // stays the caller's to close. A second call in one test replaces the archive but keeps what
  // "out" already holds, so tests that call it again remove that folder first.
  Status unpack(const std::vector<TarEntry>& entries, const UnpackLimits& limits = {}) {
    test::write_tar_gz(dir_ / "p.tar.gz", entries);
    fs::create_directory(dir_ / "out");
    const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    Status status = unpack_package(fd, fs::canonical(dir_ / "out"), limits);
    ::close(fd);
    return status;
  }
  test::TempDir dir_;
};

TEST_F(UpdaterUnpack, UnpacksAProgramPackage) {
  ASSERT_TRUE(test::succeeded(unpack(test::program_package("1.2.0"))));
  const fs::path out = dir_ / "out";
  EXPECT_EQ(test::read_file(out / "lib/quillbrook-drc/quillbrook-drc"),
            "#!/bin/sh\necho \"Quillbrook DRC 1.2.0\"\n");
  const auto perms = fs::status(out / "lib/quillbrook-drc/quillbrook-drc").permissions();
  // The mode has to survive unpacking, since a program without its execute bit could not be
  // started.
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  // read_symlink returns the stored target without following it, so ffmpeg need not be installed
  // where the test runs.
  EXPECT_EQ(fs::read_symlink(out / "lib/quillbrook-drc/ffmpeg"), "/usr/bin/ffmpeg");
  EXPECT_EQ(fs::read_symlink(out / "bin/quillbrook-drc"), "../lib/quillbrook-drc/quillbrook-drc");
}

TEST_F(UpdaterUnpack, DropsSetIdBits) {
  // 06777 is set-uid (04000) plus set-gid (02000) plus read, write and execute for everyone
  // (0777).
  ASSERT_TRUE(unpack({{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "x", "", 06777}}));
  const auto perms = fs::status(dir_ / "out/lib/quillbrook-drc/quillbrook-drc").permissions();
  // The mask picks three bits and compares them with none, so a single one left over fails the
  // test; write access for others has to go along with the set-id bits.
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write),
            fs::perms::none);
}

TEST_F(UpdaterUnpack, RefusesHostileMembersAndWritesNothingOutside) {
  struct Case {
    std::vector<TarEntry> entries;
    const char* why;
  };
  // In the case of two links, b reads as harmless by its text: from lib/quillbrook-drc,
  // "a/../../quillbrook-drc/x" shortens to lib/quillbrook-drc/x. On disk a leads to out/share, so
  // the two ".." climb to out and then to the folder above it, and b would end at quillbrook-drc/x
  // beside "out". Only a check that takes the earlier link into account can refuse it.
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
    // Each case starts without the members that an earlier refused package may have left, which
    // could otherwise cause a different refusal, such as a duplicate.
    fs::remove_all(dir_ / "out", ec);
    const Status status = unpack(c.entries);
    ASSERT_FALSE(status) << c.why << " " << c.entries.back().path;
    EXPECT_NE(app_error_message(status.error()).find(c.why), std::string::npos)
        << app_error_message(status.error());
    EXPECT_FALSE(fs::exists("/tmp/qdrc-evil"));
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    // This is where link b of the two-link case would lead.
    EXPECT_FALSE(fs::exists(dir_ / "quillbrook-drc"));
  }
}

TEST_F(UpdaterUnpack, BoundsTheUnpackedSizeAndMemberCount) {
  // 5000 equal bytes compress to far less than 4096, so the limit must count the bytes that come
  // out and not the size of the archive. The member limit of 100 is not reached.
  const Status big =
      unpack({{"share/big", EntryType::File, std::string(5000, 'z')}}, UnpackLimits{4096, 100});
  ASSERT_FALSE(big);
  EXPECT_NE(app_error_message(big.error()).find("more than allowed"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir_ / "out", ec);
  // Two bytes of content stay far below 4096, so only the third member, against a limit of two,
  // can cause this refusal. The directory entry counts as a member too.
  const Status many = unpack({{"share/", EntryType::Directory},
                              {"share/a", EntryType::File, "1"},
                              {"share/b", EntryType::File, "2"}},
                             UnpackLimits{4096, 2});
  ASSERT_FALSE(many);
  EXPECT_NE(app_error_message(many.error()).find("too many members"), std::string::npos);
}

TEST_F(UpdaterUnpack, RefusesWhatIsNotATarGz) {
  // Written by hand because the fixture's helper would put a valid archive in this place.
  test::write_file(dir_ / "p.tar.gz", "this is not an archive");
  fs::create_directory(dir_ / "out");
  const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
  const Status status = unpack_package(fd, dir_ / "out");
  ::close(fd);
  ASSERT_FALSE(status);
  EXPECT_NE(app_error_message(status.error()).find("could not be unpacked"), std::string::npos);
}

}  // namespace
}  // namespace qdrc::updater
