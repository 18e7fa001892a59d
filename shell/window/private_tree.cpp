#include "shell/window/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files/open_beneath.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc::shell {

namespace {

// Deeper than anything WebKit makes; a bound so that no tree can exhaust descriptors or stack.
constexpr int kMaxDepth = 16;

void restrict_open_folder(int fd, int depth) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 07777) != 0700) (void)::fchmod(fd, 0700);
  if (depth >= kMaxDepth) return;

  UniqueFd listing(::dup(fd));
  if (!listing) return;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return;
  listing.release();  // the listing closes it
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : folders) {
    auto child = open_beneath(fd, name, O_RDONLY | O_DIRECTORY);
    if (!child) continue;  // a link, a file or gone: nothing of ours to change
    restrict_open_folder(child->get(), depth + 1);
  }
}

}  // namespace

void restrict_folder_tree(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  restrict_open_folder(fd.get(), 0);
}

namespace {
std::optional<mode_t> user_umask;
bool umask_given_back = false;
}  // namespace

void use_private_umask_while_webkit_starts() {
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
