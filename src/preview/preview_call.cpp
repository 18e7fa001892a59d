#include "preview/preview_call.hpp"

#include <map>

namespace qdrc {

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

namespace {

// The current call of each folder. Never destroyed: a call still running at exit must find it.
struct CallTable {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<PreviewCall>> calls;
};

CallTable& call_table() {
  static auto* table = new CallTable();
  return *table;
}

std::filesystem::path folder_key(const std::filesystem::path& folder) {
  auto key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  return key;
}

// Puts `next` (may be null) in the folder's place and answers the call that stood there.
std::shared_ptr<PreviewCall> replace_call(const std::filesystem::path& folder,
                                          const std::shared_ptr<PreviewCall>& next) {
  CallTable& table = call_table();
  std::lock_guard lock(table.mutex);
  for (auto it = table.calls.begin(); it != table.calls.end();) {
    it = it->second.expired() ? table.calls.erase(it) : std::next(it);
  }
  auto& slot = table.calls[folder_key(folder)];
  std::shared_ptr<PreviewCall> before = slot.lock();
  slot = next;
  return before;
}

}  // namespace

std::shared_ptr<PreviewCall> begin_preview_call(FfmpegRunner& runner,
                                                const std::filesystem::path& folder) {
  static std::atomic<std::uint64_t> numbers{0};
  auto call = std::make_shared<PreviewCall>(runner, ++numbers);
  if (auto before = replace_call(folder, call)) before->supersede();
  return call;
}

bool cancel_preview_call(const std::filesystem::path& folder) {
  auto before = replace_call(folder, nullptr);
  if (!before || before->superseded()) return false;
  before->supersede();
  return true;
}

}  // namespace qdrc
