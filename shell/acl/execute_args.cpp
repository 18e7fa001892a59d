#include "acl/execute_args.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <linux/magic.h>

#include <algorithm>
#include <iterator>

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

// Why `path` is no probe input, or nothing when it is one.
std::optional<std::string> input_refusal(const std::string& path) {
  if (path.empty() || path.front() != '/') return "the input is not an absolute path: " + path;
  if (std::any_of(path.begin(), path.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return "the input holds control characters: " + path;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "the input cannot be found: " + path;
  if (!S_ISREG(info.st_mode)) return "the input is not a regular file: " + path;
  // /proc and /sys show their entries as regular files; they hold the processes' secrets.
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC ||
      fs.f_type == SYSFS_MAGIC || fs.f_type == DEBUGFS_MAGIC || fs.f_type == SECURITYFS_MAGIC) {
    return "the input is a file of a kernel interface, not a media file: " + path;
  }
  return std::nullopt;
}

}  // namespace

ScopeResult<void> check_execute_args(std::string_view program, std::string_view file_name,
                                     const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "-version") return {};
  if (file_name == "ffprobe" && is_probe_shape(args)) {
    if (auto why = input_refusal(args.back())) return refusal(program, *why);
    return {};
  }
  return refusal(program, shapes_text(file_name));
}

}  // namespace qdrc::shell::acl
