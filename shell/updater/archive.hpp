// Unpacking an update package (.tar.gz) into a fresh folder, refusing every member that could
// write outside it or that a program folder has no business holding.
//
// The package's layout is that of an install prefix as `cmake --install` writes it:
//   lib/quillbrook-drc/...            the program folder (executable "quillbrook-drc", the
//                                     "ffmpeg"/"ffprobe" links, anything else it ships)
//   bin/quillbrook-drc                optional link to ../lib/quillbrook-drc/quillbrook-drc
//   share/...                         optional desktop file, icons, metainfo
// with or without a leading "./". Nothing else may appear at the top.
//
// Every member is written by this unpacker itself, relative to folders it opened without
// following links: nothing is ever created, written, or given a mode or time through a link.
//
// Thread-safe: no process-wide state (no chdir, no umask change).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc::updater {

enum class MemberType { File, Directory, Symlink, Hardlink, Other };

// The system's ffmpeg and ffprobe that the build links the program to; the program folder's
// "ffmpeg" and "ffprobe" links may name these and nothing else outside the package.
struct SystemTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

struct MemberInfo {
  std::string path;  // as stored
  MemberType type = MemberType::File;
  std::string link_target;  // symlink or hard-link target as stored
};

// The member's path relative to the package root ("lib/quillbrook-drc/x"), or the reason it
// is refused: an absolute path, a ".." component, an empty name, a place outside lib/
// quillbrook-drc, bin and share, anything but a folder at lib, lib/quillbrook-drc, bin or
// share, a device node, FIFO or socket, a hard link to a refused path, or a symbolic link that
// leads out of the package. The one exception to the last rule: the "ffmpeg" and "ffprobe"
// links of the program folder may name the same tool of `tools` (its path as the build has it,
// or that path with its links resolved).
Result<std::string> check_member(const MemberInfo& member, const SystemTools& tools);

struct UnpackLimits {
  std::uint64_t max_total_bytes = 4ull << 30;  // sum of the members' declared sizes
  std::uint64_t max_members = 100000;
};

// Unpacks the gzip-compressed tar read from `fd` (from its current offset) into `destination`,
// an existing empty folder without symbolic links in its path. The first refused member ends
// the unpacking with "The update package is not acceptable: {path}: {reason}" — beyond
// check_member: a sparse member, a name that appears twice (whatever the types), a hard link
// that does not name a regular file unpacked before it or that carries data, and the member
// whose declared size takes the sum past the bound (refused before any of it is written). A
// member that cannot be written ends it with "The update package could not be unpacked:
// {path}: {cause}". What was written stays for the caller to remove. File modes keep their
// execute bits (less the umask); set-id and sticky bits are dropped and nothing is chowned.
Status unpack_package(int fd, const std::filesystem::path& destination, const SystemTools& tools,
                      const UnpackLimits& limits = {});

}  // namespace qdrc::updater
