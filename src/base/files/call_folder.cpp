/*
 * Gives a call a private folder inside the previews folder and moves finished files out of it.
 * open_previews_folder comes first, and make works in the HeldFolder it returns; files written in
 * the call folder can be duplicated with copy and are put in place with commit. These steps work
 * relative to open descriptors, while the stored paths serve error messages. The destructor
 * deletes whatever was not committed.
 */
#include "base/files/call_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/data_files.hpp"
#include "base/files/open_beneath.hpp"

namespace qdrc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCallPrefix = ".call-";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

AppError os_failure(int error, const std::string& what) {
  std::error_code code(error, std::generic_category());
  return AppError::io(code, what + ": " + code.message());
}

std::string random_call_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // sizeof counts the closing NUL: 36 characters give 37, so the highest index is 35, the final
  // '9'.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
  std::string name(kCallPrefix);
  for (int i = 0; i < 12; ++i) name += kLetters[pick(device)];
  return name;
}

// The names in the folder `fd` (without "." and ".."); empty when it cannot be read.
std::vector<std::string> entries_of(int fd) {
  std::vector<std::string> names;
  // Opening "." anew gives the listing its own read position, and closedir then leaves the
  // caller's `fd` open.
  UniqueFd copy(::openat(fd, ".", kFolderFlags));
  if (!copy) return names;
  DIR* dir = ::fdopendir(copy.get());
  // The copy still owns the descriptor here and closes it.
  if (dir == nullptr) return names;
  copy.release();  // the listing closes it
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the call folder `name` in `parent` with the files in it (a call folder holds files
// only; a link is removed, never followed).
void remove_call_folder(int parent, const std::string& name) {
  if (auto folder = open_beneath(parent, name, O_RDONLY | O_DIRECTORY)) {
    // The names are all gathered before the first unlink, so removal does not disturb a running
    // directory read. Failures are ignored: flag 0 cannot remove a subdirectory, and a folder that
    // still holds one stays.
    for (const std::string& entry : entries_of(folder->get())) {
      (void)::unlinkat(folder->get(), entry.c_str(), 0);
    }
  }
  (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

Result<HeldFolder> open_previews_folder(const fs::path& previews_dir) {
  // A "previews" that is a link (or not a folder) is refused, not followed; the folder made is
  // the one held, never looked up by its name again.
  auto fd = open_data_dir(previews_dir.parent_path(), previews_dir.filename());
  if (!fd) return std::move(fd).error();
  HeldFolder held(std::move(*fd), previews_dir);
  for (const std::string& name : entries_of(held.fd())) {
    // The prefix alone marks a call folder; entries with other names stay.
    if (name.starts_with(kCallPrefix)) remove_call_folder(held.fd(), name);
  }
  return held;
}

Result<CallFolder> CallFolder::make(const HeldFolder& previews) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = random_call_name();
    if (::mkdirat(previews.fd(), name.c_str(), 0700) != 0) {
      // Only a name already taken is worth another draw; other errors would repeat, so they return
      // at once.
      if (errno == EEXIST) continue;
      return os_failure(errno, (previews.path() / name).string());
    }
    auto fd = open_beneath(previews.fd(), name, O_RDONLY | O_DIRECTORY);
    if (!fd) {
      (void)::unlinkat(previews.fd(), name.c_str(), AT_REMOVEDIR);
      return os_failure(fd.error().code, (previews.path() / name).string());
    }
    // The mode is set on the open folder: a umask must not widen or narrow it.
    if (::fchmod(fd->get(), 0700) != 0) {
      // Saved first, because the close and the removal below make system calls that can overwrite
      // errno.
      const int error = errno;
      fd->reset();
      remove_call_folder(previews.fd(), name);
      return os_failure(error, (previews.path() / name).string());
    }
    HeldFolder held(std::move(*fd), previews.path() / name);
    return CallFolder(std::move(held), std::move(name), previews.fd());
  }
  return os_failure(EEXIST, (previews.path() / std::string(kCallPrefix)).string());
}

// Uses the borrowed previews descriptor, so the HeldFolder given to make must still be open. An
// object that holds no descriptor removes nothing.
CallFolder::~CallFolder() {
  if (held_.fd() >= 0) remove_call_folder(previews_fd_, name_);
}

Status CallFolder::copy(const std::string& from, const std::string& to) const {
  UniqueFd in(::openat(held_.fd(), from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return os_failure(errno, path(from).string());
  // O_EXCL makes an existing `to` fail with EEXIST instead of being overwritten.
  UniqueFd out(
      ::openat(held_.fd(), to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return os_failure(errno, path(to).string());
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    // A write may take less than asked: if 40000 of 65536 bytes go out, the next pass writes the
    // remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0)
        error = errno;
      else
        done += put;
    }
    if (error != 0) break;
  }
  in.reset();
  // Closing can report a write error that came late, so its result counts, but an earlier error is
  // kept.
  if (const int closed = out.close(); closed != 0 && error == 0) error = closed;
  if (error != 0) return os_failure(error, path(to).string());
  return {};
}

std::string CallFolder::tool_path(const std::string& name) const {
  // With descriptor 7, clip.wav becomes /proc/self/fd/7/clip.wav. "self" is the process that opens
  // the path, so the tool must have the folder under the same number.
  return "/proc/self/fd/" + std::to_string(held_.fd()) + "/" + name;
}

Status CallFolder::commit(const std::string& name, const std::string& target) const {
  // The rename replaces an existing target in one step, so a reader finds either the old file or
  // the whole new one.
  if (::renameat(held_.fd(), name.c_str(), previews_fd_, target.c_str()) != 0) {
    return os_failure(errno, target);
  }
  return {};
}

}  // namespace qdrc
