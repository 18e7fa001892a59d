// What the page's job commands do to the queue: enqueue, list, start, pause and resume the
// queue, cancel, remove and edit a job, and shut the queue down when the program closes.
//
// Contract for callers (the command layer wraps each in a command):
// - Each operation takes the locks it needs for one short step and may be called from any
//   worker thread at any moment, also while the queue runner or a resumed run is working.
// - Only the three edits emit "job-progress" (under the jobs write lock); enqueue, cancel and
//   remove emit nothing.
// - Errors are AppError values as stated per operation.
#pragma once

#include <chrono>

#include <cstdint>
#include <string_view>
#include <vector>

#include "jobs/pipeline.hpp"
#include "jobs/records.hpp"
#include "jobs/requests.hpp"

namespace qdrc {

// A random version 4 UUID in the lower-case hyphenated form, from the kernel's random source.
// Io error when that source fails.
Result<std::string> new_job_id();

// The record one request would queue, its paths checked (validate_path, check_input_kind,
// derive_output_path) and its output's place resolved, or the Path error. Takes no lock: the
// checks query the file system, which may block for as long as a network share does not answer.
Result<PreparedJob> prepare_job(const EnqueueRequest& request);

// Queues jobs made by prepare_job under one hold of the jobs write lock, refusing an output
// that a pending or active job (of this batch too) already writes (same_output: links to one
// folder or file are one output): Path "Output {path} is already the output of the job for
// {other input}; remove that job or choose another output folder". At a refused job it stops:
// `jobs` keeps the ones queued before it, and the refusal is answered.
Status insert_jobs(JobManager& manager, std::vector<PreparedJob>& jobs);

// The refusal's words after the two paths: "Output {output} is already the output of the job
// for {other input}".
std::string output_taken_text(const std::string& output, const JobRecord& other);

// Checks every request (prepare_job, outside any lock), then queues the pending jobs under one
// hold of the jobs write lock (insert_jobs). The first failing request ends the call with its
// Path error; the jobs made before it are queued. Answers the created records in request order.
Result<std::vector<JobRecord>> enqueue_jobs(JobManager& manager,
                                            const std::vector<EnqueueRequest>& requests);

// Copies of every record, in queue order.
std::vector<JobRecord> list_jobs(JobManager& manager);

// Resolves the local data folder (its Path error is returned and nothing starts) and spawns
// run_queue detached on `executor`; returns at once. The runner's result is dropped.
Status start_queue(const asio::any_io_executor& executor, AppHandlePtr app, JobManagerPtr manager,
                   FfmpegRunnerPtr runner, ProcessQueueOptions options);

void pause_queue(JobManager& manager);
void resume_queue(JobManager& manager);

// Sets the job's cancel flag, kills its registered FFmpeg process (a failed kill ends the call
// with an Ffmpeg error holding the OS text), then marks an existing record "cancelled" with
// "Cancelled by user", unless it is completed (its output is whole and stays). Succeeds for an
// id that names no job.
Status cancel_job(JobManager& manager, FfmpegRunner& runner, std::string_view job_id);

// Removes a record that is not active, with its cancel flag. Job "Job not found: {}" or
// "Cannot remove an active job — cancel it first". Touches no process and no file.
Status remove_job(JobManager& manager, std::string_view job_id);

// Edits of a pending job; each emits the changed record. Errors: Job "Unknown preset: {}"
// (checked first), "Job not found: {}", "Can only change … on pending jobs".
Status update_job_preset(AppHandle& app, JobManager& manager, std::string_view job_id,
                         std::string_view preset);
Status update_job_audio_stream(AppHandle& app, JobManager& manager, std::string_view job_id,
                               std::uint64_t audio_stream_index);
// The offset is bounded to -50..50.
Status update_job_boost_offset(AppHandle& app, JobManager& manager, std::string_view job_id,
                               std::int32_t boost_offset);

// For the program's exit: no further job starts, runs stop at their next check, and every
// FFmpeg process in the runner's table is killed. Resume-state files stay for the next start;
// unfinished outputs are removed by their runs as they stop. Safe to call more than once.
// Does not wait (it may be called from within a run or an event); see wait_for_runs_to_end.
void shutdown_jobs(JobManager& manager, FfmpegRunner& runner);

// How long the program's exit waits for the runs that shutdown_jobs stopped to clean up.
inline constexpr std::chrono::milliseconds kShutdownCleanupWait{2000};

// Blocks until no run holds a job (each killed run has removed its partial output by then) or
// `limit` has passed; true when every run ended. The executors the runs use must keep running
// meanwhile, and the caller holds no jobs lock and is none of those runs.
bool wait_for_runs_to_end(JobManager& manager,
                          std::chrono::milliseconds limit = kShutdownCleanupWait);

// The program's one exit path for the jobs, the window's and the console's alike:
// shutdown_jobs, then wait_for_runs_to_end (so each stopped run removes its partial output),
// then kill what registered meanwhile. A run whose tool cannot end is given up by the runner
// after its grace, so this never waits on such a process. Call it while the executors the runs
// use still run; true when every run ended.
bool stop_jobs_for_exit(JobManager& manager, FfmpegRunner& runner,
                        std::chrono::milliseconds limit = kShutdownCleanupWait);

}  // namespace qdrc
