// The partial files of encodes (output_names.hpp makes their names): their removal, on the
// file-call lane of the output folder's mount (file_calls.hpp), so that a share that does not
// answer holds the removal, never the queue.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "jobs/output_names.hpp"

namespace qdrc {

// Removes the partial files of earlier runs of the job beside the output (never a folder), all
// but `keep` (the path of the running encode's partial, or empty). Failures are ignored: a
// leftover only costs disk space.
void remove_stale_partials(const std::string& output_path, const std::string& job_id,
                           const std::string& keep = {});

// The same on the file-call lane of the output folder's mount, waited for at most a short grace:
// in a folder on a share that does not answer the sweep goes on there, and the job goes on.
// With `kept_tags`, the program's partials of other jobs in the folder go too, all but those of
// the jobs tagged there (partial_sweep.hpp).
Task<void> sweep_stale_partials(std::string output_path, std::string job_id, std::string keep,
                                std::optional<std::set<std::string>> kept_tags = std::nullopt);

// Removes the file at `path` on its folder's lane, waiting for the removal at most a short
// grace; a failure is ignored.
Task<void> discard_file(std::string path);

}  // namespace qdrc
