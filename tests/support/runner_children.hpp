// What a runner has registered: the child processes its runs entered under their job ids.
// Header only, for the tests that link the runner.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "ffmpeg/runner.hpp"

namespace qdrc::test {

// The pid registered under `job_id`, or -1.
inline int registered_pid(FfmpegRunner& runner, const std::string& job_id) {
  std::lock_guard lock(runner.children_mutex);
  auto it = runner.running_children.find(job_id);
  return it == runner.running_children.end() ? -1 : it->second.pid();
}

inline std::size_t registered_count(FfmpegRunner& runner) {
  std::lock_guard lock(runner.children_mutex);
  return runner.running_children.size();
}

}  // namespace qdrc::test
