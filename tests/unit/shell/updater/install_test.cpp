#include "shell/updater/install.hpp"
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/program/app_handle.hpp"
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

  Status install(const std::vector<TarEntry>& entries, const std::string& name = "p.tar.gz") {
    test::write_tar_gz(dir_ / name, entries);
    const int fd = ::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
    Status status = install_package(fd, folder(), tools());
    ::close(fd);
    return status;
  }
  static SystemTools tools() { return build_updater_config("1.1.0").system_tools; }
  // The unpack folder of a running install, once it holds `member`.
  std::optional<fs::path> unpacking(const std::string& member) const {
    for (const auto& e : fs::directory_iterator(prefix() / "lib")) {
      const std::string name = e.path().filename().string();
      std::error_code ec;
      if (name.rfind(".quillbrook-drc-update-", 0) == 0 && fs::is_symlink(e.path() / member, ec)) {
        return e.path();
      }
    }
    return std::nullopt;
  }
  std::string installed_version() const {
    return test::run_command({(prefix() / "bin/quillbrook-drc").string()}).out;
  }
  std::vector<std::string> lib_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix() / "lib")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir dir_;
};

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

// Another program's install moved the folder this program runs from aside: its tools and its
// restart are those of the folder in place, not of the folder that the other program's next
// start removes.
TEST_F(UpdaterInstall, AProgramMovedAsideFindsTheFolderInPlace) {
  const fs::path aside = prefix() / "lib/.quillbrook-drc-old-Ab12Cd";
  fs::create_directories(aside);
  test::write_file(aside / "quillbrook-drc", "old image");
  EXPECT_EQ(program_path_in_place(aside / "quillbrook-drc"), folder() / "quillbrook-drc");
  EXPECT_EQ(program_path_in_place(folder() / "quillbrook-drc"), folder() / "quillbrook-drc");
  // Not an install's folder moved aside, or nothing of that name in place: the path stays.
  EXPECT_EQ(program_path_in_place(aside / "other"), aside / "other");
  EXPECT_EQ(program_path_in_place("/work/build/debug/bin/quillbrook-drc"),
            "/work/build/debug/bin/quillbrook-drc");
  fs::remove_all(folder());
  EXPECT_EQ(program_path_in_place(aside / "quillbrook-drc"), aside / "quillbrook-drc");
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
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".quillbrook-drc-old-", 0), 0u);
  EXPECT_EQ(names[1], "quillbrook-drc");
  EXPECT_EQ(test::read_file(prefix() / "lib" / names[0] / "quillbrook-drc"),
            "#!/bin/sh\n# quillbrook-drc-version:1.1.0\necho \"Quillbrook DRC 1.1.0\"\n");

  // The next install removes the folders of earlier ones.
  ASSERT_TRUE(test::succeeded(install(test::program_package("1.3.0"))));
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.3.0\n");
  EXPECT_EQ(lib_entries().size(), 2u);
}

TEST_F(UpdaterInstall, AFailedInstallLeavesTheOldProgramAndNoLeftovers) {
  const std::vector<std::vector<TarEntry>> bad = {
      {{"share/only-a-desktop-file", EntryType::File, "x"}},  // no program
      {{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "not executable", "", 0644}},
      {{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "#!/bin/sh\n", "", 0755},
       {"lib/quillbrook-drc/escape", EntryType::Symlink, "", "../../../../etc"}},
      // The program without the ffmpeg/ffprobe links it runs.
      {{"lib/quillbrook-drc/quillbrook-drc", EntryType::File, "#!/bin/sh\n", "", 0755}},
  };
  for (const auto& entries : bad) {
    EXPECT_FALSE(install(entries));
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
    EXPECT_EQ(lib_entries(), std::vector<std::string>{"quillbrook-drc"});
  }
}

// The program's members first, then a megabyte that does not compress: a package whose
// unpacking can be held half-way by holding back its tail.
std::string package_with_a_long_tail(const std::string& version) {
  auto entries = test::program_package(version);
  std::string noise(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  entries.emplace_back("./share/noise.bin", EntryType::File, noise);
  return test::tar_gz_bytes(entries);
}

// A second program on the same prefix while an install is half-way through its unpacking:
// its start-up clean-up, or an install of its own. The first install must end whole, the
// second must not break it, and the prefix must end with a whole program and its links.
TEST_F(UpdaterInstall, ASecondProgramDoesNotBreakARunningInstall) {
  struct Case {
    const char* name;
    bool second_installs;
  };
  for (const Case c : {Case{"start-up clean-up", false}, Case{"second install", true}}) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string package = package_with_a_long_tail("1.2.0");
    std::promise<void> release_tail;
    std::thread feeder([&, tail = release_tail.get_future()]() mutable {
      const std::size_t head = package.size() - 65536;
      (void)!::write(pipe_fds[1], package.data(), head);
      tail.wait();
      (void)!::write(pipe_fds[1], package.data() + head, package.size() - head);
      ::close(pipe_fds[1]);
    });
    auto first = std::async(std::launch::async, [&] {
      const Status status = install_package(pipe_fds[0], folder(), tools());
      ::close(pipe_fds[0]);
      return status;
    });
    // Until the program and its links are unpacked and the unpacker waits for the rest.
    std::optional<fs::path> unpack_folder;
    for (int i = 0; i < 3000 && !(unpack_folder = unpacking("lib/quillbrook-drc/ffprobe")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::future<Status> second;
    if (!unpack_folder) {
      ADD_FAILURE() << "the first install did not start unpacking";
    } else if (c.second_installs) {
      test::write_tar_gz(dir_ / "second.tar.gz", test::program_package("1.3.0"));
      second = std::async(std::launch::async, [&] {
        const int fd = ::open((dir_ / "second.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
        Status status = install_package(fd, folder(), tools());
        ::close(fd);
        return status;
      });
    } else {
      remove_previous_versions(folder());
      EXPECT_TRUE(fs::exists(*unpack_folder / "lib/quillbrook-drc/ffmpeg"));
    }
    release_tail.set_value();
    feeder.join();
    EXPECT_TRUE(test::succeeded(first.get()));
    if (second.valid()) {
      EXPECT_TRUE(test::succeeded(second.get()));
    }
    EXPECT_EQ(installed_version(),
              c.second_installs ? "Quillbrook DRC 1.3.0\n" : "Quillbrook DRC 1.2.0\n");
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      EXPECT_TRUE(fs::is_symlink(folder() / tool)) << tool;
    }
    // Whatever the old programs were: the next start removes them.
    remove_previous_versions(folder());
    EXPECT_EQ(lib_entries(), std::vector<std::string>{"quillbrook-drc"});
    test::install_program(dir_.path() / "reset", "1.1.0");
    fs::remove_all(prefix());
    fs::rename(dir_.path() / "reset", prefix());
  }
}

// A download folder is left alone while its program lives and removed by the next start once
// that program has ended, even by SIGKILL.
TEST_F(UpdaterInstall, TheStartUpCleanUpRemovesOnlyAbandonedDownloads) {
  const fs::path lib = prefix() / "lib";
  auto live = make_download_folder(lib);
  ASSERT_TRUE(test::succeeded(live));
  test::write_file(live->path / "update.tar.gz", "partial");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto made = make_download_folder(lib);
    if (made) test::write_file(made->path / "update.tar.gz", "partial");
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(lib_entries().size(), 3u);

  remove_previous_versions(folder());
  const auto names = lib_entries();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(lib / names[0], live->path);
  EXPECT_EQ(names[1], "quillbrook-drc");

  ::close(live->lock_fd);
  remove_previous_versions(folder());
  EXPECT_EQ(lib_entries(), std::vector<std::string>{"quillbrook-drc"});
}

// A folder this user cannot write. Root may write anything, so as root the check runs in a
// child that has become an unprivileged user.
TEST_F(UpdaterInstall, AFolderThisUserCannotWriteIsLeftToThePackageManager) {
  const bool root = ::geteuid() == 0;
  fs::permissions(dir_.path(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  if (!root) fs::permissions(prefix() / "lib", fs::perms::owner_write, fs::perm_options::remove);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  if (!root) fs::permissions(prefix() / "lib", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(check_install_folder_writable(folder()));
}

}  // namespace
}  // namespace qdrc::updater
