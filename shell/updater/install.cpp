#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "quillbrook-drc";
constexpr const char* kExecutableName = "quillbrook-drc";
constexpr const char* kUpdatePrefix = ".quillbrook-drc-update-";
constexpr const char* kOldPrefix = ".quillbrook-drc-old-";

AppError errno_error(const std::string& what) {
  const int code = errno;
  return AppError::other(what + ": " + std::error_code(code, std::generic_category()).message());
}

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

Status check_new_program(const fs::path& program_folder) {
  struct stat st {};
  const fs::path executable = program_folder / kExecutableName;
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return AppError::other(
        "The update package is not acceptable: it holds no executable "
        "lib/quillbrook-drc/quillbrook-drc");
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

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) std::cerr << "[updater] " << path << " could not be removed: " << ec.message() << "\n";
}

}  // namespace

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

Status install_package(int fd, const fs::path& install_folder, const UnpackLimits& limits) {
  if (auto ok = check_install_folder_writable(install_folder); !ok) return ok;
  std::error_code ec;
  const fs::path folder = fs::canonical(install_folder, ec);
  if (ec) return AppError::io(ec);
  const fs::path lib = folder.parent_path();
  remove_previous_versions(folder);

  auto unpack_root = make_unique_folder(lib, kUpdatePrefix);
  if (!unpack_root) return std::move(unpack_root).error();
  const fs::path root = *unpack_root;
  Status result = unpack_package(fd, root, limits);
  const fs::path new_program = root / "lib" / kFolderName;
  if (result) result = check_new_program(new_program);
  bool old_left_in_root = false;
  if (result) {
    auto keep = make_unique_folder(lib, kOldPrefix);
    if (!keep) {
      result = std::move(keep).error();
    } else {
      result = swap_in(new_program, folder, *keep, old_left_in_root);
      if (!result || old_left_in_root) remove_quietly(*keep);
    }
  }
  if (result) refresh_shared_files(root / "share", lib.parent_path() / "share");
  // Left for the next start to remove when it still holds the running program's folder.
  if (!old_left_in_root) remove_quietly(root);
  return result;
}

void remove_previous_versions(const fs::path& install_folder) {
  std::error_code ec;
  const fs::path lib = install_folder.parent_path();
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kOldPrefix, 0) == 0 || name.rfind(kUpdatePrefix, 0) == 0) {
      remove_quietly(it->path());
    }
  }
}

}  // namespace qdrc::updater
