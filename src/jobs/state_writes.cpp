/*
 * Writes, removes and lists resume-state files through run_file_call, with a deadline on the wait
 * for each call. The save and remove calls of one object and its copies share an Order, whose
 * mutex runs them one at a time and whose flag turns away a save that gets its turn after the
 * removal. Listing takes no Order.
 */
#include "jobs/state_writes.hpp"

#include <functional>
#include <mutex>
#include <utility>

#include "base/files/data_files.hpp"
#include "media/file_calls.hpp"

namespace qdrc {

// Shared by the run and its calls still on the lane.
struct StateFileCalls::Order {
  std::mutex mutex;  // held for the whole of each call, so one call of the run runs at a time
  bool removed = false;
};

namespace {

std::function<bool()> grace_ended() {
  // The deadline is fixed when the function is made, not when it is first asked.
  const auto deadline = std::chrono::steady_clock::now() + kStateFileGrace;
  return [deadline] { return std::chrono::steady_clock::now() >= deadline; };
}

}  // namespace

StateFileCalls::StateFileCalls(std::filesystem::path data_dir, std::string job_id)
    : data_dir_(std::move(data_dir)),
      job_id_(std::move(job_id)),
      order_(std::make_shared<Order>()) {}

Task<bool> StateFileCalls::save(JobResumeState state) const {
  // The call owns copies and a share of the Order, since it may still run after the waiting run
  // and this object are gone.
  std::function<Status()> call = [base = data_dir_, state = std::move(state),
                                  order = order_]() -> Status {
    std::lock_guard lock(order->mutex);
    if (order->removed) return AppError::job("The job's state is no longer needed");
    return save_job_state(base, state);
  };
  const Status saved =
      co_await run_file_call((data_dir_ / kJobStateDir).string(), std::move(call), grace_ended());
  co_return saved.ok();
}

Task<void> StateFileCalls::remove() const {
  std::function<Status()> call = [base = data_dir_, job_id = job_id_, order = order_]() {
    std::lock_guard lock(order->mutex);
    // Set before the file is touched, so later saves are turned away even if the removal fails.
    order->removed = true;
    return remove_job_state(base, job_id);
  };
  (void)co_await run_file_call((data_dir_ / kJobStateDir).string(), std::move(call), grace_ended());
}

Task<std::optional<std::vector<std::string>>> StateFileCalls::stored_job_ids(
    std::filesystem::path data_dir) {
  using Ids = std::vector<std::string>;
  std::function<Result<Ids>()> call = [base = data_dir]() -> Result<Ids> {
    auto names = list_data_dir(base, kJobStateDir);
    if (!names) {
      if (names.error().missing()) return Ids{};
      return AppError::job("Failed to read job state dir: " + names.error().reason);
    }
    constexpr std::string_view kSuffix = ".json";
    Ids ids;
    for (const std::string& name : *names) {
      // The size test keeps a bare ".json" from giving an empty id; "a.json" gives "a".
      if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
        ids.push_back(name.substr(0, name.size() - kSuffix.size()));
      }
    }
    return ids;
  };
  auto ids =
      co_await run_file_call((data_dir / kJobStateDir).string(), std::move(call), grace_ended());
  if (!ids) co_return std::nullopt;
  co_return std::move(*ids);
}

}  // namespace qdrc
