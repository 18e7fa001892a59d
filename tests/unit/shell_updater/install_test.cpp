/*
 * Tests how an unpacked package replaces an installed program. Each test starts from version 1.1.0
 * under a temporary prefix. The installed programs are small shell scripts that print their
 * version, so running the bin entry tells which version is live, and listing lib tells which
 * folders an install left behind. Finding the install folder and checking that it can be written
 * are tested separately.
 */
#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;
using test::EntryType;
using test::TarEntry;

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override { test::install_program(prefix(), "1.1.0"); }
  fs::path prefix() const { return dir_.path() / "prefix"; }
  fs::path folder() const { return prefix() / "lib/quillbrook-drc"; }

  Status install(const std::vector<TarEntry>& entries) {
    test::write_tar_gz(dir_ / "p.tar.gz", entries);
    const int fd = ::open((dir_ / "p.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    Status status = install_package(fd, folder());
    ::close(fd);
    return status;
  }
  // Starts the program by its bin entry, as a user would, so a broken path from there to the lib
  // folder shows up as well. The output includes the final newline.
  std::string installed_version() const {
    return test::run_command({(prefix() / "bin/quillbrook-drc").string()}).out;
  }
  std::vector<std::string> lib_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix() / "lib")) {
      names.push_back(e.path().filename().string());
    }
    // A directory iterator has no fixed order. Sorted, a name with a leading dot comes before
    // "quillbrook-drc", and the tests rely on that position.
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir dir_;
};

// The path must end in lib/quillbrook-drc/quillbrook-drc. Among the refused ones,
// ".../quillbrook-drc/other" has the wrong file name and "/opt/q/quillbrook-drc/quillbrook-drc"
// lacks the lib folder.
TEST_F(UpdaterInstall, InstallFolderIsTheLibFolderOfTheExecutable) {
  EXPECT_EQ(*install_folder_of("/opt/q/lib/quillbrook-drc/quillbrook-drc"),
            "/opt/q/lib/quillbrook-drc");
  for (const char* path :
       {"/work/build/debug/bin/quillbrook-drc", "/usr/bin/quillbrook-drc",
        "/opt/q/lib/quillbrook-drc/other", "/opt/q/quillbrook-drc/quillbrook-drc"}) {
    auto folder = install_folder_of(path);
    ASSERT_FALSE(folder) << path;
    EXPECT_NE(app_error_message(folder.error()).find("cannot update itself"), std::string::npos);
  }
}

TEST_F(UpdaterInstall, SwapsInTheNewVersionAndKeepsTheOldUntilRestart) {
  ASSERT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  ASSERT_TRUE(test::succeeded(install(test::program_package("1.2.0"))));
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  EXPECT_EQ(fs::read_symlink(folder() / "ffprobe"), "/usr/bin/ffprobe");
  EXPECT_NE(test::read_file(prefix() / "share/applications/com.brackenmoor.quillbrookdrc.desktop")
                .find("1.2.0"),
            std::string::npos);
  // The old folder stays beside it (the running program lives there), the unpack folder is gone.
  const auto names = lib_entries();
  // Fatal, since the lines below index both names.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".quillbrook-drc-old-", 0), 0u);
  EXPECT_EQ(names[1], "quillbrook-drc");
  EXPECT_EQ(test::read_file(prefix() / "lib" / names[0] / "quillbrook-drc"),
            "#!/bin/sh\necho \"Quillbrook DRC 1.1.0\"\n");

  // The next install removes the folders of earlier ones.
  ASSERT_TRUE(test::succeeded(install(test::program_package("1.3.0"))));
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.3.0\n");
  // Two again and not three: the folder of 1.1.0 is gone and that of 1.2.0 has taken its place as
  // the old one.
  EXPECT_EQ(lib_entries().size(), 2u);
}

TEST_F(UpdaterInstall, AFailedInstallLeavesTheOldProgramAndNoLeftovers) {
  // The second program lacks the execute bit (0644). The third is fine, but its package also holds
  // a link that climbs four levels from a folder only two below the package root.
  const std::vector<std::vector<TarEntry>> bad = {
      {{"share/only-a-desktop-file", EntryType::File, "x"}},  // no program
      {{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "not executable", "", 0644}},
      {{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "#!/bin/sh\n", "", 0755},
       {"lib/quillbrook-drc/escape", EntryType::Symlink, "", "../../../../etc"}},
  };
  for (const auto& entries : bad) {
    EXPECT_FALSE(install(entries));
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
    // The live folder stands alone, so neither an unpack folder nor an old version remains. The
    // cases share one prefix, so each also starts from what the last one left.
    EXPECT_EQ(lib_entries(), std::vector<std::string>{"quillbrook-drc"});
  }
}

// A folder this user cannot write. Root may write anything, so as root the check runs in a
// child that has become an unprivileged user.
TEST_F(UpdaterInstall, AFolderThisUserCannotWriteIsLeftToThePackageManager) {
  const bool root = ::geteuid() == 0;
  // The unprivileged child must be able to pass through the temporary folder, or it would fail
  // before reaching the folder under test.
  fs::permissions(dir_.path(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  // The right is taken from lib and not from the program folder, because the swap renames entries
  // of lib.
  if (!root) fs::permissions(prefix() / "lib", fs::perms::owner_write, fs::perm_options::remove);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process may no longer change it. Exit codes tell the
    // outcomes apart: 0 for the expected refusal, 1 for no refusal, 2 for another message, 3 for a
    // failed change of user. _exit keeps the child from running the parent's exit handlers or
    // flushing its copied output.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const Status status = check_install_folder_writable(folder());
    if (status) ::_exit(1);
    const std::string message = app_error_message(status.error());
    ::_exit(message.find("update it through the system's package manager") != std::string::npos
                ? 0
                : 2);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  // Restored before the assertions, so that a failure does not leave a folder that cannot be
  // cleaned up, and so that the last check finds it writable.
  if (!root) fs::permissions(prefix() / "lib", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(check_install_folder_writable(folder()));
}

}  // namespace
}  // namespace qdrc::updater
