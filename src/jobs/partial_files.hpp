// The partial files of encodes: the name an encode writes under before its checked output takes
// the output's name, and their removal, on the file-call lane of the output folder's mount
// (file_calls.hpp), so that a share that does not answer holds the removal, never the queue.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "runtime.hpp"

namespace qdrc {

// The temporary file an encode writes before it is renamed over `output_path`: the same folder
// and extension, "{name}.part-{id}-{run}.{ext}", {id} up to 8 hex digits of the job id and
// {run} the run's tag (8 hex digits; a tag of another shape is left out).
std::string partial_output_path(const std::string& output_path, const std::string& job_id,
                                const std::string& run_tag);

// 8 random hex digits, fresh for each run.
std::string new_run_tag();

// True for the name of a partial file of this job and output, from any run.
bool is_partial_of_job(std::string_view file_name, const std::string& output_path,
                       const std::string& job_id);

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
