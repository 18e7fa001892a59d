#include "preview/preview_call.hpp"

namespace qdrc {

namespace {

std::uint64_t next_call_number() {
  static std::atomic<std::uint64_t> numbers{0};
  return ++numbers;
}

}  // namespace

PreviewCall::PreviewCall(FfmpegRunner& runner, std::shared_ptr<AsyncMutex> gate)
    : runner_(runner), number_(next_call_number()), gate_(std::move(gate)) {}

RunOptions PreviewCall::run_options() {
  // A preview's runs get the limits of queries: a cut stuck on a share that stopped answering
  // must not hold the previews for good, and one that a busy machine slows down must not be cut.
  RunOptions options = query_run_options(runner_);
  {
    std::lock_guard lock(ids_mutex_);
    // Job ids are UUIDs, so these never meet a job's entry.
    std::string id = "preview-" + std::to_string(number_) + "-" + std::to_string(next_run_++);
    run_ids_.push_back(id);
    options.job_id = std::move(id);
  }
  options.cancel_requested = [this] { return superseded(); };
  return options;
}

void PreviewCall::supersede() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(ids_mutex_);
    // Set under the lock: a run that registers after this sees it in cancel_requested.
    superseded_ = true;
    ids = run_ids_;
  }
  for (const std::string& id : ids) (void)runner_.kill_job_children(id);
}

void PreviewCall::report(const PreviewProgress& progress) const {
  if (listener_ && !superseded()) listener_(progress);
}

void PreviewCall::begin_steps(std::string_view stage, std::size_t total) {
  std::lock_guard lock(steps_mutex_);
  stage_ = stage;
  stage_total_ = total;
  stage_done_ = 0;
  report({stage_, 0, stage_total_});
}

void PreviewCall::step_done() {
  // Steps end on several threads; counted and told under one lock, the page's count only grows.
  std::lock_guard lock(steps_mutex_);
  report({stage_, ++stage_done_, stage_total_});
}

}  // namespace qdrc
