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
  for (const std::string& id : ids) (void)kill_running_child(runner_, id);
}

std::shared_ptr<PreviewCall> begin_preview_call(FfmpegRunner& runner,
                                                const std::filesystem::path& folder) {
  // Never destroyed: a call still running at exit must find its table.
  static auto* current = new std::map<std::filesystem::path, std::weak_ptr<PreviewCall>>();
  static auto* current_mutex = new std::mutex();
  static std::atomic<std::uint64_t> numbers{0};
  auto key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  auto call = std::make_shared<PreviewCall>(runner, ++numbers);
  std::shared_ptr<PreviewCall> before;
  {
    std::lock_guard lock(*current_mutex);
    for (auto it = current->begin(); it != current->end();) {
      it = it->second.expired() ? current->erase(it) : std::next(it);
    }
    auto& slot = (*current)[key];
    before = slot.lock();
    slot = call;
  }
  if (before) before->supersede();
  return call;
}

}  // namespace qdrc
