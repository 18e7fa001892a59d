// Resume-state files: one "<job_id>.json" in "<local data folder>/job-state" per job whose
// loudness pass is done and whose encode is not, so the job can be encoded later without
// measuring again.
//
// Contract for callers:
// - Plain blocking file-system calls without state of their own, made inside the async tasks
//   that need them; no lock guards the folder. A save writes a temporary file and renames it
//   over the state file, so a reader sees the old or the new file, never half of one. Reads and
//   writes follow no link inside the data folder and read only regular files up to
//   kDataFileMaxBytes (data_files.hpp).
// - `base` is the application's local data folder; nothing here resolves it.
// - A job id is used unchanged as the file stem. Ids that could name a file outside the folder
//   (empty, ".", "..", or holding "/", "\", ":" or NUL) are never looked up: load answers none,
//   save and remove refuse with a Job error, and a file that stores such an id is invalid.
// - Errors are AppError values of kind Job, Io or (path re-validation) Path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loudness.hpp"
#include "base/errors/error.hpp"
#include "jobs/job_settings.hpp"
#include "jobs/records.hpp"
#include "jobs/source_identity.hpp"

namespace qdrc {

// The one stage a state file can record: pass 1 is done, the encode is pending.
enum class JobStage { AwaitingEncode };

// The values the job's filter options were built from besides the job's settings: the chosen
// stream's channels and the queue's switches. The file's "filter_options" object holds these
// after the settings' preset, dialogue_boost, boost_offset and listening_mode.
struct FilterOptionsSnapshot {
  std::uint32_t channels = 2;
  std::optional<std::string> channel_layout;
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;

  friend bool operator==(const FilterOptionsSnapshot&, const FilterOptionsSnapshot&) = default;
};

// The content of one state file. Its members in file order: job_id, input_path, output_path,
// preset, stage, measured, filter_options {preset, dialogue_boost, boost_offset,
// listening_mode, channels, channel_layout, dialogue_enhance, surround_dialogue_mode,
// night_mode}, audio_stream_index, then source when set. The settings' audio stream is the one
// the run chose (written as 0 when none); the preset inside filter_options repeats the job's
// and is checked when read, the one before it counts.
struct JobResumeState {
  std::string job_id;
  JobSettings settings;
  JobStage stage = JobStage::AwaitingEncode;
  LoudnormMeasurement measured;
  FilterOptionsSnapshot filter_options;
  // The input the values were measured on; a file of an older version of the program has none.
  // Written after the members above as "source" {"inode", "size", "change_secs",
  // "change_nanos"} only when set, so other files keep their shape and readers that do not know
  // it skip it.
  std::optional<SourceIdentity> source;

  friend bool operator==(const JobResumeState&, const JobResumeState&) = default;
};

// The name of the folder in the local data folder.
inline constexpr std::string_view kJobStateDir = "job-state";

// False for ids that could make the file name point outside the job-state folder.
bool is_safe_job_id(std::string_view job_id);

// "<base>/job-state/<job_id>.json".
std::filesystem::path job_state_path(const std::filesystem::path& base, std::string_view job_id);

// The file's text: pretty JSON, two-space indent, members in order, channel_layout null when
// absent, no line feed at the end. Fails (Job "Failed to serialize job state: {}") only for a
// text that is not valid UTF-8.
Result<std::string> serialize_job_state(const JobResumeState& state);

// Reads a state file's text under the reading rules (object or array shapes, duplicates
// refused, unknown keys skipped, only white space after the record). The message carries
// " at line L column C".
Expected<JobResumeState, JsonError> parse_job_state(std::string_view text);

// Creates the folder (with parents), writes the temporary file, renames it over the state file.
Status save_job_state(const std::filesystem::path& base, const JobResumeState& state);

// None when the file does not exist (or the id is unsafe); else the parsed and validated state.
// Errors: Job "Failed to read job state: {}", "Failed to parse job state: {}", and those of
// validate_resume_state. The stored job_id is not compared with the one asked for.
Result<std::optional<JobResumeState>> load_job_state(const std::filesystem::path& base,
                                                     std::string_view job_id);

// Re-validates both paths (replacing them by validate_path's answer) and requires the input to
// exist: Job "Resume input no longer exists: {}". The output's file name must be the one
// output_name_for_input makes for the input (Job "Resume output is not the output name of its
// input: {}"), and it must not be the input file under any name (Job "Resume output would
// replace its input: {}"). A stored unsafe job id fails with Job
// "Invalid job id in resume state: {}".
Status validate_resume_state(JobResumeState& state);

// Every valid state of the folder, in listing order; files that do not parse or validate are
// passed over and stay. A ".json" entry that cannot be read (a link, not a regular file, over
// kDataFileMaxBytes, not UTF-8) is passed over with a line in the log. No folder: empty list.
// Errors: Job "Failed to read job state dir: {}" (also for a "job-state" that is a link).
Result<std::vector<JobResumeState>> list_job_states(const std::filesystem::path& base);

// Deletes the state file; success when there is none.
Status remove_job_state(const std::filesystem::path& base, std::string_view job_id);

// The page's summary of a state.
ResumableJobSummary job_summary(const JobResumeState& state);

}  // namespace qdrc
