// Opening a path below an open folder so that nothing on the way can lead out of it.
//
// `relative` is resolved from `base_fd` and may not leave it: an absolute path and a ".."
// component are refused, and so is a symbolic link anywhere on the way, the last component
// included, even one that stays inside (its target could be swapped between a look and a use).
// Empty and "." components are passed over.
//
// Where the kernel can (Linux 5.6's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) it
// resolves the whole path in one call. Where it cannot (an older kernel, or a sandbox's seccomp
// filter that answers ENOSYS or EPERM), and whenever that call fails, the path is walked one
// component at a time instead, each component opened with O_NOFOLLOW from the folder before: the
// walk's answer is the one given, so that a failure always names its component and both ways
// answer alike. Folders on the way are opened as O_PATH, so, as for the kernel, searching a
// folder needs its search permission only.
//
// Errors are data, so that each caller keeps its own words: the errno and the component of
// `relative` where the open stopped ("/" for an absolute path).
//   ELOOP    a symbolic link (on the way or at the end)
//   EXDEV    an absolute path or a ".." component
//   ENOENT   a component that is not there
//   ENOTDIR  a component on the way that is not a folder (or the last, with O_DIRECTORY)
//   others   as openat(2) gives them (EACCES, EEXIST with O_CREAT | O_EXCL, ...)
// Plain blocking calls, no state but the choice of the way (made once); safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

struct BeneathError {
  int code = 0;           // the errno
  std::string component;  // where the open stopped, as written in `relative`
};

// Opens `relative` below `base_fd` with openat(2)'s `flags` and, with O_CREAT, `mode`; O_NOFOLLOW
// and O_CLOEXEC are always added. An empty `relative` (or ".") opens `base_fd` itself again.
Expected<UniqueFd, BeneathError> open_beneath(int base_fd, std::string_view relative, int flags,
                                              mode_t mode = 0);

// How make_folders_beneath makes a folder that is missing.
struct NewFolder {
  mode_t mode = 0700;
  // True: exactly `mode`, whatever the umask (set on the folder made, once it is open). False:
  // `mode` less the umask, as mkdir(2) gives it.
  bool exact = false;
};

// The folder `relative` below `base_fd`, opened O_RDONLY | O_DIRECTORY, with every folder on the
// way that is missing made as `made` says; folders that exist are left as they are. Refuses
// what open_beneath refuses; always walked, since the kernel makes no folders on the way.
Expected<UniqueFd, BeneathError> make_folders_beneath(int base_fd, std::string_view relative,
                                                      NewFolder made);

// True when this kernel (and any sandbox around the program) resolves paths beneath a folder
// in one call; asked once.
bool kernel_opens_beneath();

// For tests: true makes open_beneath walk every path, as on a kernel without openat2.
void force_component_walk(bool on);

}  // namespace qdrc
