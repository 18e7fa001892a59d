/*
 * Restarts a job from its stored state file, and lists the states that can be restarted. A resume
 * loads the state, builds a fresh record from it, and inserts that record and reserves its id in
 * one manager call. It then announces the record and runs the normal pipeline with the stored
 * measurement. The run id ties the reservation, the pipeline run and the final release together.
 */
#include "jobs/resume.hpp"

#include "jobs/control.hpp"

namespace qdrc {

namespace {

// Holds the job id for the resumed run from the insert to the end of the run.
class ResumeReservation {
 public:
  ResumeReservation(JobManagerPtr manager, std::string job_id, std::uint64_t run_id)
      : manager_(std::move(manager)), job_id_(std::move(job_id)), run_id_(run_id) {}
  ResumeReservation(const ResumeReservation&) = delete;
  ResumeReservation& operator=(const ResumeReservation&) = delete;
  // Passes the run id along with the job id, so the release names this run's reservation and not
  // just the job.
  ~ResumeReservation() { manager_->release_run(job_id_, run_id_); }

 private:
  JobManagerPtr manager_;
  std::string job_id_;
  std::uint64_t run_id_;
};

}  // namespace

JobRecord resumed_job_record(const JobResumeState& state) {
  JobRecord record;
  record.job_id = state.job_id;
  record.settings = state.settings;
  record.status = JobStatus::Pending;
  // The encode's progress starts at 45 and spans 55, so a resumed job begins where the loudness
  // pass would have ended; half the encode gives 45 + 50 / 100 x 55 = 72.5.
  record.progress = 45.0;
  record.message = std::string(kResumingMessage);
  record.resumable = true;
  return record;
}

Task<Status> resume_job(AppHandlePtr app, JobManagerPtr manager, FfmpegRunnerPtr runner,
                        std::string job_id, ProcessQueueOptions options) {
  auto data_dir = app->app_local_data_dir();
  if (!data_dir) co_return std::move(data_dir).error();
  auto loaded = load_job_state(*data_dir, job_id);
  if (!loaded) co_return std::move(loaded).error();
  // Two layers: the outer result is a failed load, the inner optional is a job without stored
  // state.
  if (!loaded->has_value()) co_return AppError::job("No resumable state for job " + job_id);
  // Refers into `loaded`, which must stay unmoved until the last use of `state`.
  const JobResumeState& state = **loaded;

  const JobRecord record = resumed_job_record(state);
  // Resolved here, beside the state file's own checks, before the lock is taken.
  const OutputPlace output_place = resolve_output_place(record.settings.output_path);
  const std::uint64_t run_id = manager->next_run_id();
  if (auto refused = manager->insert_reserved_job(record, output_place, run_id)) {
    if (refused->cause == ReservationRefusal::Cause::JobRunning) {
      co_return AppError::job("Job is already running: " + state.job_id);
    }
    co_return AppError::job(output_taken_text(record.settings.output_path, refused->other) +
                            "; remove that job to resume this one");
  }
  // Made only after the insert succeeded: on a refusal the id may belong to a running job, whose
  // claim must stay.
  ResumeReservation reservation(manager, state.job_id, run_id);
  emit_job_progress(*app, record);

  // The resumed run is the record's job, encoded with the stored measurement.
  JobInput input = job_input_from_record(record);
  input.measured = state.measured;
  input.measured_source = state.source;
  JobContext context{app, manager, std::move(runner), std::move(*data_dir)};
  // Awaited here rather than handed back as a task, so the reservation lasts until the run ends.
  // With another run id the pipeline would find the job owned by a different run and leave it
  // alone.
  co_return co_await process_job(std::move(input), std::move(options), std::move(context), run_id);
}

Result<std::vector<ResumableJobSummary>> list_resumable_jobs(const AppHandle& app) {
  auto data_dir = app.app_local_data_dir();
  if (!data_dir) return std::move(data_dir).error();
  auto states = list_job_states(*data_dir);
  if (!states) return std::move(states).error();
  std::vector<ResumableJobSummary> summaries;
  summaries.reserve(states->size());
  for (const auto& state : *states) summaries.push_back(job_summary(state));
  return summaries;
}

}  // namespace qdrc
