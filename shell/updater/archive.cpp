#include "shell/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <vector>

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

bool is_system_tool_link(const std::string& path, std::string_view target) {
  for (const std::string_view tool : {"ffmpeg", "ffprobe"}) {
    if (path == std::string(kProgramDir) + "/" + std::string(tool)) {
      const auto parts = components(target);
      return target.front() == '/' && !parts.empty() && parts.back() == tool;
    }
  }
  return false;
}

Status check_link(const std::string& path, std::string_view target) {
  if (target.empty()) return AppError::other("a link without a target");
  if (is_system_tool_link(path, target)) return {};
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
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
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

Status copy_data(archive* in, archive* out, std::uint64_t& budget) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return broken(in);
    if (size > budget) return AppError::other("The update package unpacks to more than allowed");
    budget -= size;
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return broken(out);
  }
}

// The lexical check of each link cannot see links that pass through other links; once
// everything is on disk, every link is resolved for real and must still stay inside.
Status check_unpacked_links(const fs::path& root) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return AppError::io(ec);
  const std::string prefix = real_root.string() + "/";
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    if (is_system_tool_link(relative, target.string())) continue;
    // Resolved from the link's folder, so that a dangling link is followed as far as it goes.
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec || resolved.string().rfind(prefix, 0) != 0) {
      return refused(relative, AppError::other("a link that leads out of the package"));
    }
  }
  if (ec) return AppError::io(ec);
  return {};
}

}  // namespace

Result<std::string> check_member(const MemberInfo& member) {
  auto path = normalised(member.path);
  if (!path) return std::move(path).error();
  if (member.type == MemberType::Other) {
    return AppError::other("a device node, FIFO or socket");
  }
  if (!allowed_place(*path, member.type)) {
    return AppError::other("a place outside lib/quillbrook-drc, bin and share");
  }
  if (member.type == MemberType::Hardlink) {
    auto target = normalised(member.link_target);
    if (!target) return std::move(target).error();
    if (!allowed_place(*target, MemberType::File)) {
      return AppError::other("a hard link that leads out of the package");
    }
  }
  if (member.type == MemberType::Symlink) {
    if (auto ok = check_link(*path, member.link_target); !ok) return std::move(ok).error();
  }
  return path;
}

Status unpack_package(int fd, const fs::path& destination, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return AppError::other("The update package could not be unpacked");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Paths are checked above and made absolute inside `destination` below, so the library's
  // absolute-path refusal cannot be used; its other guards stay on as a second line.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK) return broken(in.get());

  std::uint64_t budget = limits.max_total_bytes;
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
    auto checked = check_member(info);
    if (!checked) return refused(info.path, checked.error());
    if (checked->empty()) continue;  // the root itself
    if (info.type != MemberType::Directory && !seen.insert(*checked).second) {
      return refused(info.path, AppError::other("a member that appears twice"));
    }

    archive_entry_set_pathname(entry, (destination / *checked).c_str());
    if (info.type == MemberType::Hardlink) {
      archive_entry_set_hardlink(entry, (destination / *normalised(info.link_target)).c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return broken(out.get());
    if (info.type == MemberType::File && archive_entry_size(entry) > 0) {
      if (auto ok = copy_data(in.get(), out.get(), budget); !ok) return ok;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return broken(out.get());
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return broken(out.get());
  return check_unpacked_links(destination);
}

}  // namespace qdrc::updater
