// Which file a job measured: the input as the file system tells one file from another, so that
// an encode never uses a measurement of a file that has since been replaced, cut short or
// written to (a recording still being written, a download that was restarted).
//
// Contract for callers (the job pipeline and its resume state):
// - read_source_identity runs its one stat call on the file-call lane of the path's mount
//   (file_calls.hpp); links are followed, as the tools that open the path follow them.
// - The rest are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"

namespace qdrc {

// The inode, the size and the change time (which every write, truncation and change of the
// file's attributes moves, and which no program can set back) of a file.
struct SourceIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t change_secs = 0;
  std::int64_t change_nanos = 0;

  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// The identity of the file at `path`, or the Io error of its stat call (a cancel_requested that
// answers true ends the wait with an Io error, operation cancelled).
Task<Result<SourceIdentity>> read_source_identity(std::string path,
                                                  std::function<bool()> cancel_requested = {});

// How the file went from `was` to `now`: "it was replaced by another file", "its size went from
// {a} to {b} bytes", "it was written to"; none when they are the same.
std::optional<std::string> source_change(const SourceIdentity& was, const SourceIdentity& now);

// The job's failure for a source that changed while it ran ("The input file changed while the
// job ran ({how}): add it again to process it as it is now").
AppError source_changed_error(const std::string& how);

// Success while the file at `path` is still `was`; else source_changed_error, also for a file
// that can no longer be looked at ("it can no longer be read: {the stat call's error}"). A wait
// that `cancel_requested` ends answers its Io error (operation cancelled).
Task<Status> check_source_unchanged(std::string path, SourceIdentity was,
                                    std::function<bool()> cancel_requested = {});

}  // namespace qdrc
