// Whether a path lies on a network file system (internal to the path checks; exposed for tests).
//
// statfs names the file system by its magic number; FUSE mounts all share one number, so for
// them the mount's type is looked up in /proc/self/mountinfo ("fuse.sshfs" and the like).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qdrc::netfs {

// True for the magic numbers of NFS, SMB/CIFS/SMB2, AFS, Coda, NCP, Ceph and 9p.
bool is_network_magic(unsigned long magic);

// True for the FUSE mount types that reach another machine ("fuse.sshfs", "fuse.rclone", ...).
bool is_network_fuse_type(std::string_view fs_type);

// The file-system type of the mount that holds `canonical_path` (a path without links, ".",
// ".." or repeated slashes), from the text of a mountinfo file; none when no line applies.
std::optional<std::string> mount_fs_type(std::string_view mountinfo,
                                         std::string_view canonical_path);

// The mount point of the mount that holds `path` (taken as text, links not followed), from the
// text of a mountinfo file; none when no line applies.
std::optional<std::string> mount_point(std::string_view mountinfo, std::string_view path);

// statfs of `path` (following links), or of its nearest existing ancestor when it cannot be
// queried, classified as above. False when nothing can be queried.
bool on_network_filesystem(const std::string& path);

}  // namespace qdrc::netfs
