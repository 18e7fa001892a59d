#include "shell/acl/execute_args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string>

#include "base/files/unique_fd.hpp"

namespace qdrc::shell::acl {
namespace {

ScopeRefusal refusal(std::string_view program, std::string_view why) {
  return {"arguments not allowed on the configured shell scope for " + std::string(program) + ": " +
          std::string(why)};
}

std::string shapes_text(std::string_view file_name) {
  if (file_name != "ffprobe") return "only \"-version\" is admitted";
  std::string probe;
  for (std::string_view part : kProbeShape) probe += std::string(part) + " ";
  return "only \"-version\" and \"" + probe + "<absolute path of a regular file>\" are admitted";
}

bool is_probe_shape(const std::vector<std::string>& args) {
  constexpr std::size_t n = std::size(kProbeShape);
  return args.size() == n + 1 && std::equal(kProbeShape, kProbeShape + n, args.begin());
}

bool is_under(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The path the open descriptor `fd` is at, as the kernel names it; empty when unknown.
std::string descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Why the file open at `fd` (opened by the name `path`) is no probe input, or nothing.
std::optional<std::string> descriptor_refusal(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the input is not a regular file: " + path;
  }
  // /proc and /sys show their entries as regular files; they hold the processes' secrets.
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC ||
      fs.f_type == DEBUGFS_MAGIC || fs.f_type == SECURITYFS_MAGIC) {
    return "the input is a file of a kernel interface, not a media file: " + path;
  }
  // What was checked is the file the name leads to now; ffprobe opens the name again in its own
  // process, where a name that leads through a link (/dev/stderr, a folder linked to
  // /proc/self/fd) can lead somewhere else: its own standard error, a pipe it waits on for
  // ever. Only a name that is the file's own path is admitted.
  if (descriptor_path(fd) != path) return "the input is reached through a link: " + path;
  return std::nullopt;
}

// `path` opened and checked as a probe input, or why it is none.
Expected<UniqueFd, std::string> checked_input(const std::string& path) {
  if (path.empty() || path.front() != '/') return "the input is not an absolute path: " + path;
  if (std::any_of(path.begin(), path.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return "the input holds control characters: " + path;
  }
  // Devices, and the names of the processes' own descriptors, which mean another file in the
  // tool's process than in ours.
  if (is_under(path, "/dev") || is_under(path, "/proc")) {
    return "the input is a device or a process's file, not a media file: " + path;
  }
  // Opened here without following a link and without waiting (a FIFO would wait for a writer),
  // and the descriptor checked, not the name: the name may change between two looks at it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return "the input is reached through a link: " + path;
    return "the input cannot be found: " + path;
  }
  if (auto why = descriptor_refusal(fd.get(), path)) return std::move(*why);
  return fd;
}

}  // namespace

ScopeResult<UniqueFd> check_execute_args(std::string_view program, std::string_view file_name,
                                         const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "-version") return UniqueFd();
  if (file_name == "ffprobe" && is_probe_shape(args)) {
    auto input = checked_input(args.back());
    if (!input) return refusal(program, input.error());
    return std::move(input).value();
  }
  return refusal(program, shapes_text(file_name));
}

std::string input_through(const UniqueFd& input) {
  return "/proc/self/fd/" + std::to_string(input.get());
}

}  // namespace qdrc::shell::acl
