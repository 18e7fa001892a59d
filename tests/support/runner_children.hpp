// What a runner has registered: the child processes its runs entered under their job ids.
// Header only, for the tests that link the runner.
#pragma once

#include <cstddef>
#include <string>

#include "ffmpeg/runner.hpp"

namespace qdrc::test {

// The pid registered under `job_id`, or -1.
inline int registered_pid(const FfmpegRunner& runner, const std::string& job_id) {
  return runner.child_pid(job_id);
}

inline std::size_t registered_count(const FfmpegRunner& runner) {
  return runner.child_count();
}

}  // namespace qdrc::test
