// Which file an output path names, as the file system sees it.
//
// One output can be written many ways: through a link to its folder, with "." segments, or as
// another link to the same file. Two jobs that write one output would each replace the other's
// file, so the queue compares outputs by what they name, not only by their text. Resolving
// queries the file system (it may block as long as a share does not answer) and is done where
// the caller already checks its paths, never under the jobs lock; the comparison is pure.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qdrc {

// A file-system object: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct OutputPlace {
  std::string path;                    // the output path, lexically normal
  std::string name;                    // its file name
  std::optional<FileIdentity> folder;  // the folder it lies in, links followed, when readable
  std::optional<FileIdentity> file;    // the file itself, when it exists already
};

// The place of `output_path` (absolute, as intake makes it): stats its folder and the file.
OutputPlace resolve_output_place(const std::string& output_path);

// The place of `output_path` from its text alone (no file-system call).
OutputPlace output_place_of_text(const std::string& output_path);

// True when writing `a` would replace what writing `b` writes: the same text, the same name in
// the same folder, or the same existing file.
bool same_output(const OutputPlace& a, const OutputPlace& b);

}  // namespace qdrc
