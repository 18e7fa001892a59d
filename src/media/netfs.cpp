/*
 * Classifies the file system behind a path as network or local, and finds the mount that holds a
 * path in the text of a mount table. The classification asks the kernel for a magic number first
 * and turns to the mount table only for FUSE. Table lookups compare text alone, so links in the
 * path have to be resolved beforehand if they matter. The lookups work on text passed in and touch
 * no file, while the classification may query the path, its ancestors and the live table.
 */
#include "media/netfs.hpp"

#include <sys/vfs.h>

#include <linux/magic.h>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace qdrc::netfs {

namespace {

// FUSE's own number is left out on purpose: it says nothing about where the data lives, so
// on_network_filesystem decides that case by mount type.
constexpr std::array<unsigned long, 11> kNetworkMagics = {
    NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC,      SMB2_SUPER_MAGIC,
    AFS_SUPER_MAGIC,  AFS_FS_MAGIC,    CODA_SUPER_MAGIC,      NCP_SUPER_MAGIC,
    CEPH_SUPER_MAGIC, V9FS_MAGIC,      0x47504653 /* GPFS */,
};

// Matched whole and case-sensitively; a FUSE type that is not listed here counts as local.
constexpr std::array<std::string_view, 9> kNetworkFuseTypes = {
    "fuse.sshfs",    "fuse.rclone",    "fuse.s3fs",    "fuse.gcsfuse", "fuse.curlftpfs",
    "fuse.smbnetfs", "fuse.glusterfs", "fuse.juicefs", "fuse.davfs2",
};

// mountinfo writes space, tab, line feed and backslash in mount points as \ooo octal escapes.
std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound makes sure three characters follow the backslash. "\040" gives 0*64 + 4*8 + 0 =
    // 32, a space; a backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The match must end at a component boundary: "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not
// "/mnt/ab". The root needs its own case because the character after its slash is already part of
// a name.
bool mount_point_holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, mount_point.size()) != mount_point) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// Runs of spaces give no empty fields, so positions stay countable. The views point into `line`
// and are valid only as long as its text is.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

std::string read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works on text alone and ignores repeated and trailing slashes: "/a//b/" gives "/a", then "/",
// then none. A relative name without a slash before it has no parent either, which ends the
// caller's climb.
std::optional<std::string> parent_text(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "/" or ""
  std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return std::nullopt;
  std::size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? std::string("/") : path.substr(0, keep + 1);
}

}  // namespace

bool is_network_magic(unsigned long magic) {
  for (unsigned long m : kNetworkMagics) {
    if (m == magic) return true;
  }
  return false;
}

bool is_network_fuse_type(std::string_view fs_type) {
  for (std::string_view t : kNetworkFuseTypes) {
    if (t == fs_type) return true;
  }
  return false;
}

namespace {

struct MountEntry {
  std::string mount_point;
  std::string fs_type;
};

// The mount that holds `path`. Later lines are mounted over earlier ones, so the last longest
// match wins.
std::optional<MountEntry> holding_mount(std::string_view mountinfo, std::string_view path) {
  std::optional<MountEntry> best;
  std::size_t pos = 0;
  while (pos < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::vector<std::string_view> fields = split_fields(mountinfo.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 7) continue;
    // The number of optional fields varies and may be zero, so the type can only be found from the
    // "-" separator. With no optional fields the separator is at index 6 and the type at 7.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Skips a line that has no separator, or nothing after it.
    if (dash + 1 >= fields.size()) continue;
    std::string mount_point = unescape_mount_field(fields[4]);
    if (!mount_point_holds(mount_point, path)) continue;
    if (!best || mount_point.size() >= best->mount_point.size()) {
      best = MountEntry{std::move(mount_point), std::string(fields[dash + 1])};
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> mount_fs_type(std::string_view mountinfo,
                                         std::string_view canonical_path) {
  auto mount = holding_mount(mountinfo, canonical_path);
  if (!mount) return std::nullopt;
  return std::move(mount->fs_type);
}

std::optional<std::string> mount_point(std::string_view mountinfo, std::string_view path) {
  auto mount = holding_mount(mountinfo, path);
  if (!mount) return std::nullopt;
  return std::move(mount->mount_point);
}

// Climbs towards the root until statfs succeeds, so a file yet to be created is judged by the
// folder it would go into. The first ancestor that answers settles the result.
bool on_network_filesystem(const std::string& path) {
  std::optional<std::string> probe = path;
  while (probe) {
    struct statfs info {};
    if (::statfs(probe->c_str(), &info) == 0) {
      const auto magic = static_cast<unsigned long>(info.f_type);
      if (is_network_magic(magic)) return true;
      if (magic != FUSE_SUPER_MAGIC) return false;
      char resolved[PATH_MAX];
      // The mount table lists real locations, so a path through a link would match the wrong mount
      // by its text. A path that cannot be resolved counts as local.
      if (::realpath(probe->c_str(), resolved) == nullptr) return false;
      std::optional<std::string> type = mount_fs_type(read_mountinfo(), resolved);
      return type && is_network_fuse_type(*type);
    }
    probe = parent_text(*probe);
  }
  return false;
}

}  // namespace qdrc::netfs
