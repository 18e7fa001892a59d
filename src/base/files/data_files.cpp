#include "base/files/data_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "base/files/open_beneath.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

namespace {

namespace fs = std::filesystem;

std::error_code os_error(int error) {
  return {error, std::generic_category()};
}

DataFileError failure(int error, const std::string& name) {
  std::string reason = name + ": ";
  // O_NOFOLLOW reports a link as a loop, which would puzzle anyone reading the text.
  reason += error == ELOOP ? "is a symbolic link" : os_error(error).message();
  return {os_error(error), std::move(reason)};
}

// Makes the folder `name` in `dir` with exactly the owner's permissions, whatever the umask: the
// data folder holds what other accounts must neither read nor replace. An existing folder is
// left as it is. False with errno set on failure.
bool make_private_folder_at(int dir, const char* name) {
  if (::mkdirat(dir, name, 0700) != 0) return errno == EEXIST;
  // Not followed: the folder made just now (mkdirat never follows a final link).
  UniqueFd made(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return made.valid() && ::fchmod(made.get(), 0700) == 0;
}

// The folder `base / relative` as an open descriptor; components below `base` are never links.
// With `create`, missing folders are made on the way.
Expected<UniqueFd, DataFileError> open_folder(const fs::path& base, const fs::path& relative,
                                              bool create) {
  if (create) (void)make_private_dirs(base);
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return failure(errno, base.string());
  auto opened = create ? make_folders_beneath(dir.get(), relative.string(), {0700, true})
                       : open_beneath(dir.get(), relative.string(), O_RDONLY | O_DIRECTORY);
  if (!opened) {
    // A way out of the folder ("..") has always read as a name that is not valid here.
    const int code = opened.error().code == EXDEV ? EINVAL : opened.error().code;
    return failure(code, opened.error().component);
  }
  return std::move(*opened);
}

// The folder of `relative` and its file name.
std::pair<fs::path, std::string> split(const fs::path& relative) {
  return {relative.parent_path(), relative.filename().string()};
}

Status as_io(const DataFileError& error) {
  return AppError::io(error.code, error.reason);
}

std::string temporary_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  return name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
         ".tmp";
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Expected<std::string, DataFileError> read_data_file(const fs::path& base, const fs::path& relative,
                                                    std::size_t max_bytes) {
  auto [folder, name] = split(relative);
  auto dir = open_folder(base, folder, false);
  if (!dir) return std::move(dir).error();
  UniqueFd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return failure(errno, name);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failure(errno, name);
  if (!S_ISREG(info.st_mode)) return DataFileError{os_error(EINVAL), name + ": not a regular file"};
  const std::string too_large =
      name + ": larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return DataFileError{os_error(EFBIG), too_large};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno, name);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      return DataFileError{os_error(EFBIG), too_large};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Status write_data_file(const fs::path& base, const fs::path& relative, std::string_view bytes,
                       bool durable) {
  auto [folder, name] = split(relative);
  auto dir = open_folder(base, folder, true);
  if (!dir) return as_io(dir.error());
  const std::string temporary = temporary_name(name);
  UniqueFd file(::openat(dir->get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return AppError::io(os_error(errno));
  Status written = write_all(file.get(), bytes);
  if (written && durable && ::fsync(file.get()) != 0) written = AppError::io(os_error(errno));
  if (const int closed = file.close(); written && closed != 0) {
    written = AppError::io(os_error(closed));
  }
  if (written && ::renameat(dir->get(), temporary.c_str(), dir->get(), name.c_str()) != 0) {
    written = AppError::io(os_error(errno));
  }
  if (!written) (void)::unlinkat(dir->get(), temporary.c_str(), 0);
  return written;
}

Status remove_data_file(const fs::path& base, const fs::path& relative) {
  auto [folder, name] = split(relative);
  auto dir = open_folder(base, folder, false);
  if (!dir) return dir.error().missing() ? Status() : as_io(dir.error());
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return AppError::io(os_error(errno));
  }
  return {};
}

Expected<std::vector<std::string>, DataFileError> list_data_dir(const fs::path& base,
                                                                const fs::path& relative) {
  auto dir = open_folder(base, relative, false);
  if (!dir) return std::move(dir).error();
  DIR* listing = ::fdopendir(dir->get());
  if (listing == nullptr) return failure(errno, relative.string());
  dir->release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return failure(error, relative.string());
  return names;
}

Status make_private_dirs(const fs::path& path) {
  if (path.empty()) return AppError::io(os_error(ENOENT), "no folder named");
  fs::path made = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    made /= part;
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") continue;
    if (!make_private_folder_at(AT_FDCWD, made.c_str())) {
      return AppError::io(os_error(errno), made.string() + ": " + os_error(errno).message());
    }
  }
  return {};
}

Result<UniqueFd> open_data_dir(const fs::path& base, const fs::path& relative) {
  auto dir = open_folder(base, relative, true);
  if (!dir) return AppError::io(dir.error().code, dir.error().reason);
  return std::move(*dir);
}

Status make_data_dir(const fs::path& base, const fs::path& relative) {
  auto dir = open_data_dir(base, relative);
  if (!dir) return std::move(dir).error();
  return {};
}

Status reserve_fresh_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return AppError::io(os_error(errno));
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return AppError::io(os_error(errno));
  return {};
}

}  // namespace qdrc
