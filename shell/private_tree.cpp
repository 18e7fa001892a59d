/*
 * Narrows a folder tree to mode 0700 and, separately, holds the process umask at 077 for a while.
 * The walk checks, changes and lists each folder through its open descriptor, then opens
 * subfolders relative to it. The umask pair shares two variables and takes effect once per
 * process, use before restore.
 */
#include "shell/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace qdrc::shell {

namespace {

// Deeper than anything WebKit makes; a bound so that no tree can exhaust descriptors or stack.
constexpr int kMaxDepth = 16;

void restrict_open_folder(int fd, int depth) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 07777) != 0700) (void)::fchmod(fd, 0700);
  if (depth >= kMaxDepth) return;

  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and fd
  // stays open for openat.
  int listing = ::dup(fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Some filesystems report no entry type; O_DIRECTORY then sorts out the non-folders.
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : folders) {
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;  // a link, a file or gone: nothing of ours to change
    restrict_open_folder(child, depth + 1);
    ::close(child);
  }
}

}  // namespace

void restrict_folder_tree(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  restrict_open_folder(fd, 0);
  ::close(fd);
}

namespace {
std::optional<mode_t> user_umask;
bool umask_given_back = false;
}  // namespace

void use_private_umask_while_webkit_starts() {
  // A repeated call would otherwise save 077 as the user's own mask.
  if (user_umask || umask_given_back) return;
  user_umask = ::umask(077);
}

void restore_user_umask() {
  if (!user_umask) return;
  ::umask(*user_umask);
  user_umask.reset();
  umask_given_back = true;
}

}  // namespace qdrc::shell
