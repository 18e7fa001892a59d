#include "shell/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/files/open_beneath.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramDir = "lib/quillbrook-drc";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// A relative path without "." or empty components; refuses absolute paths and "..".
Result<std::string> normalised(std::string_view path) {
  if (path.empty()) return AppError::other("an empty name");
  if (path.front() == '/') return AppError::other("an absolute path");
  const auto parts = components(path);
  for (const auto part : parts) {
    if (part == "..") return AppError::other("a path with \"..\"");
  }
  return join(parts);
}

bool within(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() &&
                            path.substr(0, folder.size()) == folder && path[folder.size()] == '/');
}

// Where members may go: the program folder, bin and share, and the folders leading to them.
bool allowed_place(const std::string& path, MemberType type) {
  if (path.empty() || path == "lib") return type == MemberType::Directory;
  return within(path, kProgramDir) || within(path, "bin") || within(path, "share");
}

// The folders an install reads as folders: a link (or file) in their place would put what the
// package holds beneath them somewhere else, the program itself included.
bool must_be_folder(const std::string& path) {
  return path == kProgramDir || path == "bin" || path == "share";
}

// Resolves a relative link target against the link's folder without touching the disk;
// none when it climbs above the package root.
std::optional<std::string> resolve_inside(const std::string& link_path, std::string_view target) {
  auto parts = components(link_path);
  if (!parts.empty()) parts.pop_back();
  for (const auto part : components(target)) {
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return join(parts);
}

const fs::path* tool_of(const std::string& path, const SystemTools& tools) {
  if (path == std::string(kProgramDir) + "/ffmpeg") return &tools.ffmpeg;
  if (path == std::string(kProgramDir) + "/ffprobe") return &tools.ffprobe;
  return nullptr;
}

// The build's own path of the tool, or that path with its links resolved; never a path that
// merely ends in the tool's name.
bool names_system_tool(std::string_view target, const fs::path& tool) {
  if (tool.empty() || target.empty() || target.front() != '/') return false;
  for (const auto part : components(target)) {
    if (part == "..") return false;
  }
  const fs::path named = fs::path(std::string(target)).lexically_normal();
  if (named == tool.lexically_normal()) return true;
  std::error_code ec;
  const fs::path real = fs::canonical(tool, ec);
  return !ec && named == real;
}

bool is_system_tool_link(const std::string& path, std::string_view target,
                         const SystemTools& tools) {
  const fs::path* tool = tool_of(path, tools);
  return tool != nullptr && names_system_tool(target, *tool);
}

Status check_link(const std::string& path, std::string_view target, const SystemTools& tools) {
  if (target.empty()) return AppError::other("a link without a target");
  if (is_system_tool_link(path, target, tools)) return {};
  if (target.front() == '/') return AppError::other("a link to an absolute path");
  const auto resolved = resolve_inside(path, target);
  if (!resolved || !allowed_place(*resolved, MemberType::File)) {
    return AppError::other("a link that leads out of the package");
  }
  return {};
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

AppError refused(const std::string& path, const AppError& why) {
  return AppError::other("The update package is not acceptable: " + path + ": " +
                         app_error_message(why));
}
AppError broken(archive* a) {
  const char* message = archive_error_string(a);
  return AppError::other(std::string("The update package could not be unpacked: ") +
                         (message ? message : "unknown error"));
}
AppError unwritable(const std::string& path, const std::string& cause) {
  return AppError::other("The update package could not be unpacked: " + path + ": " + cause);
}
std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

MemberType type_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return MemberType::Hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return MemberType::File;
    case AE_IFDIR:
      return MemberType::Directory;
    case AE_IFLNK:
      return MemberType::Symlink;
    default:
      return MemberType::Other;
  }
}

// Read from the kernel's record of this process (the umask cannot be read without changing
// it, which other threads would see).
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  return 022;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Writes the members below one root folder. Every path is walked from the root one folder at a
// time, each opened without following a link, and each member is made inside the folder so
// opened: what a member is made as, is what gets its mode and time.
class DiskWriter {
 public:
  DiskWriter(UniqueFd root, mode_t umask) : root_(std::move(root)), umask_(umask) {}

  Status folder(const std::string& path, mode_t perm) {
    auto opened = open_folder(path, path, true);
    if (!opened) return std::move(opened).error();
    // Made (or first made as a parent) with 0755; the member's own mode, always writable by
    // its owner so that the rest of the package and a later removal can enter it.
    if (::fchmod(opened->get(), ((perm & 0755) | S_IRWXU) & ~umask_) != 0) {
      return unwritable(path, errno_text(errno));
    }
    return {};
  }

  Status file(archive* in, const std::string& path, archive_entry* entry, std::uint64_t& budget) {
    auto [parent, leaf] = parent_of(path);
    if (!parent) return std::move(parent).error();
    // Created here and now (never an existing name), so its mode is set at creation, with
    // the umask, and no later chmod can meet a link.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    UniqueFd file(::openat(parent->get(), leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return unwritable(path, errno_text(errno));
    if (auto ok = copy_data(in, file.get(), path, budget); !ok) return ok;
    if (archive_entry_mtime_is_set(entry)) {
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      (void)::futimens(file.get(), times);  // a time that cannot be set is no failure
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return unwritable(path, errno_text(errno));
    files_[path] = {st.st_dev, st.st_ino};
    return {};
  }

  Status symlink(const std::string& path, const std::string& target, archive_entry* entry) {
    auto [parent, leaf] = parent_of(path);
    if (!parent) return std::move(parent).error();
    if (::symlinkat(target.c_str(), parent->get(), leaf.c_str()) != 0) {
      return unwritable(path, errno_text(errno));
    }
    if (archive_entry_mtime_is_set(entry)) {
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      (void)::utimensat(parent->get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return {};
  }

  // A second name for a regular file this package unpacked before; the file keeps its mode
  // and times (they are the inode's).
  Status hardlink(const std::string& path, const std::string& target) {
    const auto known = files_.find(target);
    if (known == files_.end()) {
      return refused(path, AppError::other("a hard link to " + target +
                                           ", which is not a file this package unpacked before"));
    }
    auto [target_parent, target_leaf] = parent_of(target, false);
    if (!target_parent) return std::move(target_parent).error();
    struct stat st {};
    if (::fstatat(target_parent->get(), target_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !(FileId{st.st_dev, st.st_ino} == known->second)) {
      return refused(path, AppError::other("a hard link to " + target +
                                           ", which is no longer the file unpacked there"));
    }
    auto [parent, leaf] = parent_of(path);
    if (!parent) return std::move(parent).error();
    // No AT_SYMLINK_FOLLOW: the name is linked as it is, a regular file as checked above.
    if (::linkat(target_parent->get(), target_leaf.c_str(), parent->get(), leaf.c_str(), 0) != 0) {
      return unwritable(path, errno_text(errno));
    }
    files_[path] = known->second;
    return {};
  }

 private:
  // The folder `folder` below the root, made on the way when `create` (0755 less the umask); a
  // link or a non-folder on the way is an error.
  Result<UniqueFd> open_folder(const std::string& folder, const std::string& path, bool create) {
    auto opened = create ? make_folders_beneath(root_.get(), folder, {0755, false})
                         : open_beneath(root_.get(), folder, O_RDONLY | O_DIRECTORY);
    if (opened) return std::move(*opened);
    const BeneathError& error = opened.error();
    if (error.code == ELOOP || error.code == ENOTDIR) {
      return unwritable(path, "`" + error.component + "` on its way is a link or not a folder");
    }
    return unwritable(path, errno_text(error.code));
  }

  std::pair<Result<UniqueFd>, std::string> parent_of(const std::string& path, bool create = true) {
    auto parts = components(path);
    const std::string leaf(parts.back());
    parts.pop_back();
    return {open_folder(join(parts), path, create), leaf};
  }

  static Status copy_data(archive* in, int fd, const std::string& path, std::uint64_t& budget) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int r = archive_read_data_block(in, &block, &size, &offset);
      if (r == ARCHIVE_EOF) return {};
      if (r != ARCHIVE_OK) return broken(in);
      if (size > budget) {
        return AppError::other("The update package unpacks to more than allowed");
      }
      budget -= size;
      const char* data = static_cast<const char*>(block);
      while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unwritable(path, errno_text(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
      }
    }
  }

  UniqueFd root_;
  mode_t umask_;
  std::map<std::string, FileId> files_;  // regular files written, by name
};

// The lexical check of each link cannot see links that pass through other links; once
// everything is on disk, every link is resolved for real and must still stay inside.
Status check_unpacked_links(const fs::path& root, const SystemTools& tools) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return AppError::io(ec);
  const std::string prefix = real_root.string() + "/";
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    if (is_system_tool_link(relative, target.string(), tools)) continue;
    // Resolved from the link's folder, so that a dangling link is followed as far as it goes.
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec || resolved.string().rfind(prefix, 0) != 0) {
      return refused(relative, AppError::other("a link that leads out of the package"));
    }
  }
  if (ec) return AppError::io(ec);
  return {};
}

std::uint64_t declared_size(archive_entry* entry) {
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return 0;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

}  // namespace

Result<std::string> check_member(const MemberInfo& member, const SystemTools& tools) {
  auto path = normalised(member.path);
  if (!path) return std::move(path).error();
  if (member.type == MemberType::Other) {
    return AppError::other("a device node, FIFO or socket");
  }
  if (!allowed_place(*path, member.type)) {
    return AppError::other("a place outside lib/quillbrook-drc, bin and share");
  }
  if (must_be_folder(*path) && member.type != MemberType::Directory) {
    return AppError::other("this name must be a folder");
  }
  if (member.type == MemberType::Hardlink) {
    auto target = normalised(member.link_target);
    if (!target) return std::move(target).error();
    if (!allowed_place(*target, MemberType::File)) {
      return AppError::other("a hard link that leads out of the package");
    }
  }
  if (member.type == MemberType::Symlink) {
    if (auto ok = check_link(*path, member.link_target, tools); !ok) {
      return std::move(ok).error();
    }
  }
  return path;
}

Status unpack_package(int fd, const fs::path& destination, const SystemTools& tools,
                      const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return AppError::other("The update package could not be unpacked");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return unwritable(destination.string(), errno_text(errno));
  DiskWriter writer(std::move(root), process_umask());
  if (archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK) return broken(in.get());

  std::uint64_t budget = limits.max_total_bytes;
  std::uint64_t declared = 0;
  std::uint64_t members = 0;
  std::set<std::string> seen;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return broken(in.get());
    if (++members > limits.max_members) {
      return AppError::other("The update package holds too many members");
    }
    const char* raw_path = archive_entry_pathname(entry);
    MemberInfo info;
    info.path = raw_path ? raw_path : "";
    info.type = type_of(entry);
    if (const char* link = archive_entry_hardlink(entry)) info.link_target = link;
    if (const char* link = archive_entry_symlink(entry)) info.link_target = link;
    auto checked = check_member(info, tools);
    if (!checked) return refused(info.path, checked.error());
    if (archive_entry_sparse_count(entry) > 0) {
      return refused(info.path, AppError::other("a sparse file"));
    }
    // Whatever the types: a second member of a name would replace or reshape the first.
    if (!seen.insert(*checked).second) {
      return refused(info.path, AppError::other("a member that appears twice"));
    }
    // The declared size is known before any data: a member past the bound is never started.
    const std::uint64_t size = declared_size(entry);
    if (size > limits.max_total_bytes - std::min(declared, limits.max_total_bytes)) {
      return AppError::other("The update package unpacks to more than allowed: " + *checked +
                             " takes it past " + std::to_string(limits.max_total_bytes) + " bytes");
    }
    declared += size;
    if (checked->empty()) continue;  // the root itself

    Status written;
    switch (info.type) {
      case MemberType::Directory:
        written = writer.folder(*checked, archive_entry_perm(entry));
        break;
      case MemberType::File:
        written = writer.file(in.get(), *checked, entry, budget);
        break;
      case MemberType::Symlink:
        written = writer.symlink(*checked, info.link_target, entry);
        break;
      case MemberType::Hardlink:
        if (size > 0) return refused(info.path, AppError::other("a hard link that carries data"));
        written = writer.hardlink(*checked, *normalised(info.link_target));
        break;
      case MemberType::Other:
        break;  // refused by check_member
    }
    if (!written) return written;
  }
  return check_unpacked_links(destination, tools);
}

}  // namespace qdrc::updater
