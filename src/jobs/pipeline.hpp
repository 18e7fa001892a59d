// The job pipeline: one job from its input file to its finished output file (probe, loudness
// pass 1, resume-state file, encode with the second loudness pass), with status, progress and
// "job-progress" events in the job's record.
//
// Contract for callers:
// - process_job runs inside the caller's task (the queue runner's or a resumed job's) and
//   returns when the job has ended. Success also covers a job that was cancelled, or that
//   another run owns (the job is left alone). Errors: Job "Unknown preset: {}", the probe's
//   errors, Probe "Selected audio stream not found", the encode run's error, or an Io error
//   when the finished encode cannot be moved to the output's name.
// - One run per job: a run claims the job id (JobManager::start_run) before it touches the
//   record and releases it when it ends.
// - The cancel flag is read again under the jobs write lock before every status update, so a
//   "cancelled" record is never overwritten; a process started after cancel_job looked is killed
//   at once (RunOptions::cancel_requested).
// - The encode writes a temporary file beside the output (same extension, a name unique to the
//   run) and renames it over the output only when it succeeded and the file is not empty and
//   has an audio stream (else Job "The encode wrote an empty file" / "The encoded file has no
//   readable audio stream") whose sound is all there (check_encoded_sound, encoded_output.hpp);
//   a cancelled or failed encode leaves no file behind. Partial files
//   of earlier runs of the job are removed before the encode. Every file call in the output
//   folder runs on that folder's file-call lane (file_calls.hpp); the job waits for a removal at
//   most a short grace, so a share that does not answer holds the removal, not the queue.
// - The input's identity (source_identity.hpp) is read after the probe; before the encode and
//   after it the input must still be that file, else the job fails with source_changed_error
//   (whatever the encode gave) and its resume-state file goes, so no resume is offered with
//   values of another file. A resumed run whose stored identity is not the input's measures
//   again.
// - A job encoded without loudness normalisation (its pass failed or gave unusable values)
//   completes with the message "Completed (loudness normalisation skipped: {reason})".
// - A job whose record is gone (removed after a cancel) is not started, and a run that finds it
//   gone at a status update stops.
// - Progress tasks drop their value when the job's stage has changed since they were made, or
//   when it would move the progress back within the stage.
// - Every referenced object is held by shared handle; nothing is borrowed past the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/program/app_handle.hpp"
#include "ffmpeg/runner.hpp"
#include "jobs/manager.hpp"
#include "jobs/partial_files.hpp"
#include "jobs/requests.hpp"
#include "jobs/source_identity.hpp"
#include "media/probe.hpp"

namespace qdrc {

// The shared objects every run works with.
struct JobContext {
  AppHandlePtr app;
  JobManagerPtr manager;
  FfmpegRunnerPtr runner;
  std::filesystem::path data_dir;  // the local data folder, holding "job-state"
};

// The job values a run is given; a later change of the record does not reach the run.
struct JobInput {
  std::string job_id;
  JobSettings settings;  // the preset unparsed
  // Given by a resumed run: no loudness pass, the encode uses these values, unless the input is
  // no longer `measured_source`, the file they were measured on (then it is measured again).
  std::optional<LoudnormMeasurement> measured;
  std::optional<SourceIdentity> measured_source;
};

// The input of a queued record, without stored measurement.
JobInput job_input_from_record(const JobRecord& record);

// Runs the job. `run_id` identifies the run for the one-run-per-job rule: 0 makes a fresh one;
// a resumed run passes the id under which it reserved the job.
Task<Status> process_job(JobInput job, ProcessQueueOptions options, JobContext context,
                         std::uint64_t run_id = 0);

// Loudness pass 1 of a job: the graph with the measuring loudnorm stage run through FFmpeg
// (registered under job_id, with progress), its output read by parse_loudnorm_json. With
// `meter_all_channels` (an output of more than six channels) the all-channel meter runs too and
// its reading fills all_channels_i. With `decoded` (the track the graph reads) the graph hears
// the track through the decode stage (media/decode_stage.hpp), as the encode does, instead of
// reading it from the file; with `graph_output` as well (the graph's output channels and layout,
// at the track's rate) the DRC graph and the loudness measure run in processes of their own
// (jobs/decode_stage_runs.hpp, chained_pass1).
Task<Result<LoudnormMeasurement>> measure_loudnorm_pass1(
    FfmpegRunner& runner, std::string input_path, FilterGraph graph, std::string job_id,
    double duration_secs, std::function<void(double)> progress,
    std::function<bool()> cancel_requested = {}, bool meter_all_channels = false,
    std::optional<AudioStreamInfo> decoded = std::nullopt,
    std::optional<AudioStreamInfo> graph_output = std::nullopt);

// loudnorm's own meter counts six channels (left, right, centre, two surrounds; the fourth is
// taken for LFE): an output with more needs the all-channel meter of pass 1.
bool needs_all_channel_meter(const FilterOptions& options);

// The refusal of a surround job whose channels the output's audio encoder cannot carry
// ("16 channels not supported (max 8) …"), before any pass runs; none when it can.
std::optional<AppError> channel_count_refusal(const FilterOptions& options,
                                              const std::string& output_path,
                                              const AudioStreamInfo& stream);

// The fourteen arguments of pass 1.
std::vector<std::string> pass1_args(const std::string& input_path, const FilterGraph& pass1);

// Progress values: p x 0.45 during the loudness pass, base + p / 100 x span during the encode.
double pass1_progress_value(double percent);
double encode_progress_value(double percent, double base = 45.0, double span = 55.0);

// Progress callbacks: each call runs one progress task at once. The runner calls them at most
// about 20 times a second and delivers the run's last value before the run ends, so that value
// is applied before the job's next status update renews its stage. `stage` is the job's stage
// when the run began the pass; a task finding another stage drops its value.
std::function<void(double)> pass1_progress_callback(AppHandlePtr app, std::string job_id,
                                                    JobManagerPtr manager, std::uint64_t stage);
std::function<void(double)> encode_progress_callback(AppHandlePtr app, std::string job_id,
                                                     JobManagerPtr manager, std::uint64_t stage);

// The tasks themselves: one record update of `progress` (and its event), or nothing.
void pass1_progress_task(AppHandle& app, const std::string& job_id, JobManager& manager,
                         std::uint64_t stage, double percent);
void encode_progress_task(AppHandle& app, const std::string& job_id, JobManager& manager,
                          std::uint64_t stage, double base, double span, double percent);

}  // namespace qdrc
