#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/unique_fd.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "quillbrook-drc";
constexpr const char* kExecutableName = "quillbrook-drc";
constexpr const char* kUpdatePrefix = ".quillbrook-drc-update-";
constexpr const char* kOldPrefix = ".quillbrook-drc-old-";
constexpr const char* kDownloadPrefix = ".quillbrook-drc-download-";
constexpr const char* kVersionRecord = ".installed-version";

AppError errno_error(const std::string& what) {
  const int code = errno;
  return AppError::other(what + ": " + std::error_code(code, std::generic_category()).message());
}

UniqueFd open_folder_fd(const fs::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool take_flock(int fd, bool wait) {
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The lock of one prefix: an flock on its lib folder, released when the value goes.
class PrefixLock {
 public:
  // None while another program holds the lock.
  static Result<PrefixLock> take(const fs::path& lib) {
    PrefixLock lock(open_folder_fd(lib));
    if (!lock.fd_) return errno_error("The install folder's lib folder cannot be opened");
    if (!take_flock(lock.fd_.get(), false)) {
      return errno_error("Another copy of Quillbrook DRC is updating `" + lib.string() + "`");
    }
    return lock;
  }

  // Waits as `wait` says while another program holds the lock. Polled rather than blocked in
  // flock: a blocked flock could be neither bounded nor cancelled, and the program's exit waits
  // for this thread.
  static Result<PrefixLock> take(const fs::path& lib, const LockWait& wait) {
    constexpr std::chrono::milliseconds kPoll{50};
    PrefixLock lock(open_folder_fd(lib));
    if (!lock.fd_) return errno_error("The install folder's lib folder cannot be opened");
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    while (!take_flock(lock.fd_.get(), false)) {
      if (errno != EWOULDBLOCK) {
        return errno_error("Another copy of Quillbrook DRC is updating `" + lib.string() + "`");
      }
      if (wait.cancel != nullptr && wait.cancel->load()) {
        return AppError::other("The update was cancelled");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return AppError::other("Another copy of Quillbrook DRC is updating `" + lib.string() +
                               "`; try again once it has finished");
      }
      std::this_thread::sleep_for(kPoll);
    }
    return lock;
  }

 private:
  explicit PrefixLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A fresh, empty folder `<parent>/<prefix>XXXXXX`, only for this user.
Result<fs::path> make_unique_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return errno_error("A temporary folder could not be made beside the install folder");
  }
  return fs::path(pattern);
}

// Exchanges the two names in one step; where the file system cannot, moves `current` onto the
// (empty) `keep` folder and `replacement` into place, putting `current` back on failure.
// `old_left_at_replacement` tells that the old folder could not be moved to `keep` after an
// exchange and still sits where the replacement was: the caller must not remove it.
Status swap_in(const fs::path& replacement, const fs::path& current, const fs::path& keep,
               bool& old_left_at_replacement) {
  old_left_at_replacement = false;
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
    // `replacement` now names the old folder, which the running program still uses.
    if (::rename(replacement.c_str(), keep.c_str()) != 0) {
      old_left_at_replacement = true;
      std::cerr << "[updater] the previous version stays at " << replacement << "\n";
    }
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return errno_error("The new version could not be moved into place");
  }
  if (::rename(current.c_str(), keep.c_str()) != 0) {
    return errno_error("The installed version could not be moved aside");
  }
  if (::rename(replacement.c_str(), current.c_str()) != 0) {
    AppError error = errno_error("The new version could not be moved into place");
    if (::rename(keep.c_str(), current.c_str()) != 0) {
      std::cerr << "[updater] the previous version could not be put back from " << keep << "\n";
    }
    return error;
  }
  return {};
}

// The program folder as an install needs it: a real folder (not a link) with the executable
// and the ffmpeg/ffprobe links (or programs) the runner looks for beside it.
Status check_new_program(const fs::path& program_folder) {
  struct stat st {};
  if (::lstat(program_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return AppError::other(
        "The update package is not acceptable: it holds no folder lib/quillbrook-drc");
  }
  const fs::path executable = program_folder / kExecutableName;
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return AppError::other(
        "The update package is not acceptable: it holds no executable "
        "lib/quillbrook-drc/quillbrook-drc");
  }
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const fs::path path = program_folder / tool;
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISLNK(st.st_mode) || S_ISREG(st.st_mode))) {
      return AppError::other(std::string("The update package is not acceptable: it holds no ") +
                             "lib/quillbrook-drc/" + tool + " link");
    }
  }
  return {};
}

Result<std::pair<dev_t, ino_t>> identity_of(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno_error("`" + folder.string() + "`");
  return std::pair{st.st_dev, st.st_ino};
}

// After the swap: the install folder must be the folder unpacked and still whole.
Status check_swapped_in(const fs::path& folder, std::pair<dev_t, ino_t> unpacked) {
  auto now = identity_of(folder);
  if (!now || *now != unpacked) {
    return AppError::other("The new version was moved into place, but `" + folder.string() +
                           "` no longer holds it; start Quillbrook DRC again and update again");
  }
  if (auto ok = check_new_program(folder); !ok) {
    return AppError::other("The new version was moved into place, but is not whole: " +
                           app_error_message(ok.error()));
  }
  return {};
}

// Writes each file of the package's share folder over the prefix's, by a rename per file.
void refresh_shared_files(const fs::path& unpacked_share, const fs::path& prefix_share) {
  std::error_code ec;
  if (!fs::is_directory(unpacked_share, ec) || !fs::is_directory(prefix_share, ec)) return;
  for (fs::recursive_directory_iterator it(unpacked_share, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec) || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const fs::path target = prefix_share / it->path().lexically_relative(unpacked_share);
    std::error_code step;
    fs::create_directories(target.parent_path(), step);
    if (!step) fs::rename(it->path(), target, step);
    if (step)
      std::cerr << "[updater] " << target << " was not refreshed: " << step.message() << "\n";
  }
}

// Writes the version record into the unpacked program folder, in place of any file of that
// name the package carried.
Status record_version(const fs::path& program_folder, const Version& version) {
  const fs::path file = program_folder / kVersionRecord;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return errno_error("The version of the update cannot be recorded");
  }
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return errno_error("The version of the update cannot be recorded");
  const std::string text = to_string(version) + "\n";
  const bool written =
      ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The errno of the write, read before the descriptor is closed.
  if (!written) return errno_error("The version of the update cannot be recorded");
  return {};
}

// With the prefix's lock held: refused when `installing` is not newer than what the folder holds.
Status check_newer_than_folder(const fs::path& folder, const Version& installing,
                               const Version& running) {
  Version in_folder = running;
  if (auto recorded = recorded_version(folder);
      recorded && compare_versions(*recorded, in_folder) > 0) {
    in_folder = std::move(*recorded);
  }
  const int order = compare_versions(installing, in_folder);
  if (order > 0) return {};
  if (order == 0 && compare_versions(in_folder, running) > 0) {
    return AppError::other("Quillbrook DRC " + to_string(in_folder) +
                           " is installed already, by another copy of Quillbrook DRC; close "
                           "Quillbrook DRC and start it again to use it");
  }
  return AppError::other("The update package is not acceptable: it is signed as version " +
                         to_string(installing) + ", which is not newer than the installed " +
                         to_string(in_folder));
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) std::cerr << "[updater] " << path << " could not be removed: " << ec.message() << "\n";
}

bool starts_with(const std::string& name, const char* prefix) {
  return name.rfind(prefix, 0) == 0;
}

// A download folder whose own lock nobody holds: the program that made it has ended.
bool download_abandoned(const fs::path& folder) {
  const UniqueFd fd = open_folder_fd(folder);
  return fd && take_flock(fd.get(), false);
}

// With the prefix's lock held: every unpack and old folder is a leftover (only a lock holder
// makes them), and so is every download folder that no live program holds.
void remove_leftovers(const fs::path& lib) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (starts_with(name, kOldPrefix) || starts_with(name, kUpdatePrefix) ||
        (starts_with(name, kDownloadPrefix) && download_abandoned(it->path()))) {
      leftovers.push_back(it->path());
    }
  }
  for (const fs::path& path : leftovers) remove_quietly(path);
}

}  // namespace

std::optional<Version> recorded_version(const fs::path& install_folder) {
  const fs::path file = install_folder / kVersionRecord;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[256];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  fd.reset();
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto version = parse_version(text);
  if (!version) return std::nullopt;
  return std::move(*version);
}

Result<fs::path> install_folder_of(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.filename() != kFolderName || folder.parent_path().filename() != "lib" ||
      executable.filename() != kExecutableName) {
    return AppError::other("This copy of Quillbrook DRC (`" + executable.string() +
                           "`) is not installed in a <prefix>/lib/quillbrook-drc folder and "
                           "cannot update itself");
  }
  return folder;
}

Status check_install_folder_writable(const fs::path& install_folder) {
  if (::access(install_folder.c_str(), W_OK) != 0 ||
      ::access(install_folder.parent_path().c_str(), W_OK) != 0) {
    return AppError::other("Quillbrook DRC is installed in `" + install_folder.string() +
                           "`, which this user cannot change; update it through the system's "
                           "package manager");
  }
  return {};
}

Status install_package(int fd, const fs::path& install_folder, const SystemTools& tools,
                       const UnpackLimits& limits, const LockWait& wait,
                       const InstallVersions& versions) {
  if (auto ok = check_install_folder_writable(install_folder); !ok) return ok;
  std::error_code ec;
  const fs::path folder = fs::canonical(install_folder, ec);
  if (ec) return AppError::io(ec);
  const fs::path lib = folder.parent_path();
  // Held to the end: another program's install waits, its clean-up leaves this one alone.
  auto lock = PrefixLock::take(lib, wait);
  if (!lock) return std::move(lock).error();
  if (versions.installing) {
    if (auto ok = check_newer_than_folder(folder, *versions.installing, versions.running); !ok) {
      return ok;
    }
  }
  remove_leftovers(lib);

  auto unpack_root = make_unique_folder(lib, kUpdatePrefix);
  if (!unpack_root) return std::move(unpack_root).error();
  const fs::path root = *unpack_root;
  Status result = unpack_package(fd, root, tools, limits);
  const fs::path new_program = root / "lib" / kFolderName;
  if (result) result = check_new_program(new_program);
  if (result && versions.installing) result = record_version(new_program, *versions.installing);
  std::pair<dev_t, ino_t> unpacked{};
  if (result) {
    auto identity = identity_of(new_program);
    if (identity)
      unpacked = *identity;
    else
      result = std::move(identity).error();
  }
  bool old_left_in_root = false;
  if (result) {
    auto keep = make_unique_folder(lib, kOldPrefix);
    if (!keep) {
      result = std::move(keep).error();
    } else {
      result = swap_in(new_program, folder, *keep, old_left_in_root);
      if (!result || old_left_in_root) remove_quietly(*keep);
      if (result) result = check_swapped_in(folder, unpacked);
    }
  }
  if (result) refresh_shared_files(root / "share", lib.parent_path() / "share");
  // Left for the next start to remove when it still holds the running program's folder.
  if (!old_left_in_root) remove_quietly(root);
  return result;
}

void remove_previous_versions(const fs::path& install_folder) {
  const fs::path lib = install_folder.parent_path();
  auto lock = PrefixLock::take(lib);
  if (!lock) {
    std::cerr << "[updater] leftovers in " << lib
              << " stay for now: " << app_error_message(lock.error()) << "\n";
    return;
  }
  remove_leftovers(lib);
}

Result<DownloadFolder> make_download_folder(const fs::path& parent, const LockWait& wait) {
  // Made and locked under the prefix's lock, so that no clean-up sees it unlocked.
  auto lock = PrefixLock::take(parent, wait);
  if (!lock) return std::move(lock).error();
  auto made = make_unique_folder(parent, kDownloadPrefix);
  if (!made) return std::move(made).error();
  UniqueFd fd = open_folder_fd(*made);
  if (!fd || !take_flock(fd.get(), false)) {
    AppError error = errno_error("The download folder `" + made->string() + "` cannot be held");
    fd.reset();
    remove_quietly(*made);
    return error;
  }
  return DownloadFolder{*made, fd.release()};
}

}  // namespace qdrc::updater
