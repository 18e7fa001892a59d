// The resume-state file of one run, written and removed on the data folder's lane.
//
// The data folder can lie on a share (a home on a NAS) that stops answering. Its file calls then
// hang, and a run that made them itself would hold a pool worker, its record "processing" and
// the queue behind it. So each save and removal runs on the lane of the data folder's mount
// (file_calls.hpp) and the run waits for it only kStateFileGrace: past that the queue goes on and
// the call ends on its lane when the share answers.
//
// The calls of one run keep their order although a lane runs several at once: a save that
// reaches its lane thread after the run's removal does nothing, so a completed job never leaves
// a state file behind. Safe from any thread; copies share the run's order.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "jobs/resume_state.hpp"

namespace qdrc {

// How long a run waits for one call on the state file. A local call takes far less.
inline constexpr std::chrono::seconds kStateFileGrace{2};

class StateFileCalls {
 public:
  StateFileCalls(std::filesystem::path data_dir, std::string job_id);

  // True when the state file was written within the grace.
  Task<bool> save(JobResumeState state) const;
  // Removes the state file, waiting for it at most the grace; no save of this run comes after.
  Task<void> remove() const;

  // The ids of the jobs with a state file (by the file names alone, readable or not); none when
  // the folder cannot be listed within the grace.
  static Task<std::optional<std::vector<std::string>>> stored_job_ids(
      std::filesystem::path data_dir);

 private:
  struct Order;
  std::filesystem::path data_dir_;
  std::string job_id_;
  std::shared_ptr<Order> order_;
};

}  // namespace qdrc
