#include "base/files/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace qdrc {

namespace {

constexpr int kAlways = O_NOFOLLOW | O_CLOEXEC;
// A folder on the way is only searched: O_PATH asks for no read permission, as the kernel's own
// resolution does not.
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::atomic<bool> walk_forced{false};

using Opened = Expected<UniqueFd, BeneathError>;

BeneathError stopped(int code, std::string_view component) {
  return {code, std::string(component)};
}

// The components of `relative` without empty and "." ones.
std::vector<std::string_view> components_of(std::string_view relative) {
  std::vector<std::string_view> parts;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return parts;
}

bool leaves_the_folder(std::string_view relative) {
  if (relative.starts_with('/')) return true;
  for (const std::string_view part : components_of(relative)) {
    if (part == "..") return true;
  }
  return false;
}

// One component below the open folder `dir`.
Opened open_component(int dir, std::string_view name, int flags, mode_t mode) {
  const std::string text(name);
  UniqueFd fd(::openat(dir, text.c_str(), flags | kAlways, mode));
  if (fd) return fd;
  int code = errno;
  // A link opened as a folder without following it reads "not a directory"; say what it is.
  struct stat info {};
  if (code == ENOTDIR && ::fstatat(dir, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    code = ELOOP;
  }
  return stopped(code, name);
}

// Makes the folder `name` in `dir` (an existing one is left as it is) and opens it.
Opened make_component(int dir, std::string_view name, const NewFolder& made) {
  const std::string text(name);
  const bool new_folder = ::mkdirat(dir, text.c_str(), made.mode) == 0;
  if (!new_folder && errno != EEXIST) return stopped(errno, name);
  // Readable, not O_PATH: fchmod needs a real descriptor.
  Opened opened = open_component(dir, name, O_RDONLY | O_DIRECTORY, 0);
  if (opened && new_folder && made.exact && ::fchmod(opened->get(), made.mode) != 0) {
    return stopped(errno, name);
  }
  return opened;
}

// One component at a time from `base_fd`; `made`, when given, makes the folders that are
// missing (the last one included).
Opened walk(int base_fd, std::string_view relative, int flags, mode_t mode, const NewFolder* made) {
  if (relative.starts_with('/')) return stopped(EXDEV, "/");
  const std::vector<std::string_view> parts = components_of(relative);
  if (parts.empty()) {
    UniqueFd again(::openat(base_fd, ".", flags | kAlways, mode));
    if (!again) return stopped(errno, ".");
    return again;
  }
  UniqueFd current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return stopped(EXDEV, parts[i]);
    const int dir = current ? current.get() : base_fd;
    const bool last = i + 1 == parts.size();
    Opened next = last ? open_component(dir, parts[i], flags, mode)
                       : open_component(dir, parts[i], kWayFlags, 0);
    if (!next && made != nullptr && next.error().code == ENOENT) {
      next = make_component(dir, parts[i], *made);
    }
    if (!next) return std::move(next).error();
    current = std::move(*next);
  }
  return current;
}

// The whole path in one call; -1 with errno when the kernel cannot or will not.
int kernel_open(int base_fd, std::string_view relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | kAlways);
  // openat2 refuses a mode that nothing would be created with.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
#ifdef SYS_openat2
  return static_cast<int>(::syscall(SYS_openat2, base_fd, path.c_str(), &how, sizeof how));
#else
  (void)base_fd;
  errno = ENOSYS;
  return -1;
#endif
}

bool probe_kernel() {
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  UniqueFd probe(kernel_open(root.get(), ".", O_PATH | O_DIRECTORY, 0));
  return probe.valid();
}

}  // namespace

Expected<UniqueFd, BeneathError> open_beneath(int base_fd, std::string_view relative, int flags,
                                              mode_t mode) {
  if (!walk_forced.load(std::memory_order_relaxed) && kernel_opens_beneath() &&
      !leaves_the_folder(relative)) {
    UniqueFd fd(kernel_open(base_fd, relative, flags, mode));
    if (fd) return fd;
  }
  // The kernel says only that the path failed, not where: the walk tells (and decides, should
  // the folder have changed meanwhile).
  return walk(base_fd, relative, flags, mode, nullptr);
}

Expected<UniqueFd, BeneathError> make_folders_beneath(int base_fd, std::string_view relative,
                                                      NewFolder made) {
  return walk(base_fd, relative, O_RDONLY | O_DIRECTORY, 0, &made);
}

bool kernel_opens_beneath() {
  static const bool available = probe_kernel();
  return available;
}

void force_component_walk(bool on) {
  walk_forced.store(on, std::memory_order_relaxed);
}

}  // namespace qdrc
