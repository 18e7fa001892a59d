// Checks of every path that reaches the native side (the names of output files are the job
// layer's: jobs/output_names.hpp).
//
// The checks keep away paths that the FFmpeg command line or a file system would treat
// specially: option-like names ("-x"), parent segments (".."), Windows device names
// ("nul.mkv"), extended-length prefixes ("\\?\"). Backslash and slash both separate components
// in these text checks, so a path written for either system is screened alike. A path is
// absolute when it begins with "/"; a relative one is joined to the working directory.
//
// All functions are synchronous (they query file metadata, which may block on a slow mount),
// callable from any thread, and report failures as AppError kind Path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors/error.hpp"

namespace qdrc {

// The answer of validate_path_command.
struct PathCheckResult {
  std::string path;        // the normalised absolute path (validate_path's result)
  bool reachable = false;  // the entry's metadata could be read (a link is followed)
  bool is_unc = false;     // the text begins with "//" or "\\" (a share path written as text)
  // is_unc, or the entry (for an unreachable path: its nearest existing folder) lies on a
  // network file system (NFS, SMB/CIFS, AFS, Ceph, 9p, sshfs and similar FUSE mounts).
  bool is_network = false;
  bool writable = false;  // reachable and access(W_OK) allows writing; false when unreachable
  std::optional<std::string> message;  // absent when reachable; the reason when not
  friend bool operator==(const PathCheckResult&, const PathCheckResult&) = default;
};

// Trims Unicode white space, rejects the texts above, and makes the path absolute. No file
// needs to exist; no link is followed.
Result<std::string> validate_path(std::string_view path);

// The Path error "Cannot resolve working directory: {}" for a failed current-directory query.
AppError working_dir_error(std::error_code error);

// Added to the reason of a missing path whose text holds U+FFFD.
inline constexpr const char* kNotUtf8NameText =
    " (a name shown with \xEF\xBF\xBD held bytes that are not UTF-8 text, which this program "
    "cannot pass on: rename the file)";

// validate_path, then the entry's reachability and writability. An unreachable path is a
// result (reachable false, with a message), not an error; only validate_path's errors fail.
Result<PathCheckResult> check_path_access(std::string_view path);

// Succeeds for a reachable, writable folder; otherwise the Path error with the reason. An entry
// that is not a folder is refused like a missing one ("Path not reachable: Not a directory").
Status check_output_dir(std::string_view dir);

// Media inputs must be regular files (links followed): a named pipe, a device or a socket could
// block a tool forever, and a folder is no media. `path` is a validated path.
// check_input_file: the Path error "Input file not found: {path}", "Input is not a regular file
// ({kind}): {path}" or "Cannot read input file ({reason}): {path}"; success for a readable file.
Status check_input_file(std::string_view path);
// The same kind check for an entry that exists; a missing entry passes (it fails later, with
// its reason, when it is probed).
Status check_input_kind(std::string_view path);

// The paths among `paths` that are absolute paths of readable regular files (check_input_file
// passes), for RunOptions::checked_paths: the deny list does not screen them, and screens the
// rest.
std::vector<std::string> checked_regular_files(const std::vector<std::string>& paths);

// "a folder", "a named pipe", "a device", "a socket", or none for a regular file (and for what
// stat cannot tell).
std::optional<std::string> non_regular_kind(unsigned mode);

// True when the parent folder of `file_path` (the text without its last component) can be
// queried and is writable; false for a bare file name or an unreadable parent. Never fails.
bool source_dir_writable(std::string_view file_path);

// The parts of a real (slash-separated) path: its last component and the text before it, as a
// file-system path library splits them. "/a/b/" has file name "b" and parent "/a"; "film.mkv"
// has parent ""; "/" has neither; a path ending in ".." has a parent but no file name.
struct PathTail {
  std::optional<std::string_view> parent;
  std::optional<std::string_view> file_name;
};
PathTail split_tail(std::string_view path);

// Compact JSON: {"path","reachable","is_unc","is_network","writable","message"} in this order,
// "message" null when absent.
std::string serialize_path_check_result(const PathCheckResult& result);

}  // namespace qdrc
