// Files of the local data folder (resume states, the analysis cache, preview clips), read and
// written so that nothing planted there can hang, flood or redirect the program.
//
// - `base` is the local data folder itself and is opened like any path (links followed: the
//   user may keep it anywhere). Every component below it is opened without following a link,
//   so a link planted in the folder ("job-state" pointing elsewhere, a state file linked to
//   /dev/zero) is refused instead of followed.
// - Reads open without blocking (a named pipe answers at once instead of waiting for a writer),
//   accept regular files only and at most `max_bytes`.
// - Writes go to a fresh temporary name, created exclusively (O_EXCL, no link followed), and are
//   renamed over the target inside the same open folder; the rename replaces a link at the
//   target's name without following it.
// Plain blocking calls on the calling thread, no state of their own; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

// The cap of a state file or the analysis cache: thousands of times what the program writes.
inline constexpr std::size_t kDataFileMaxBytes = 4 * 1024 * 1024;

struct DataFileError {
  std::error_code code;  // ENOENT for a file (or folder) that is not there
  std::string reason;    // the text for a person
  bool missing() const { return code == std::errc::no_such_file_or_directory; }
};

// The whole file `base / relative`.
Expected<std::string, DataFileError> read_data_file(const std::filesystem::path& base,
                                                    const std::filesystem::path& relative,
                                                    std::size_t max_bytes = kDataFileMaxBytes);

// Replaces `base / relative` by `bytes`, creating the folders below `base` that are missing;
// `durable` flushes the file to the disk before the rename. Io errors.
Status write_data_file(const std::filesystem::path& base, const std::filesystem::path& relative,
                       std::string_view bytes, bool durable);

// Removes the file (success when there is none). Io errors.
Status remove_data_file(const std::filesystem::path& base, const std::filesystem::path& relative);

// The names in the folder `base / relative` (without "." and ".."); the error's code is ENOENT
// when the folder is not there.
Expected<std::vector<std::string>, DataFileError> list_data_dir(
    const std::filesystem::path& base, const std::filesystem::path& relative);

// Creates the folder `path` and the ones above it that are missing, each readable and writable
// by its owner only (0700) whatever the umask; folders that exist are left as they are. Io
// errors.
Status make_private_dirs(const std::filesystem::path& path);

// Creates the folder `base / relative` and the ones above it (below `base`) when missing, each
// 0700 as make_private_dirs; an entry on the way that is a link or not a folder is refused. Io
// errors.
Status make_data_dir(const std::filesystem::path& base, const std::filesystem::path& relative);

// make_data_dir, and the folder it made (or found) held open (O_RDONLY | O_DIRECTORY): whoever
// works in it goes on from the descriptor and never looks the names up again. Io errors.
Result<UniqueFd> open_data_dir(const std::filesystem::path& base,
                               const std::filesystem::path& relative);

// Makes `file` a new, empty regular file of ours before a tool writes it by name: whatever
// entry had the name (a planted link, a stale file) is removed, never followed. Io errors.
Status reserve_fresh_file(const std::filesystem::path& file);

}  // namespace qdrc
