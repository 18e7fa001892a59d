// What the plugins may use of the core, and nothing more: whether a job is being worked on,
// whether a path is a job's output, and the runner of the program's own tool runs. The plugins
// are compiled against these few members, not against the command layer and its state.
//
// The application fills them in from the core's state once its setup hook has made it, on the
// main thread and before the page can call (see Application); they are not changed after that.
// An empty member means the core is not ready: no job is worked on, no path is a job's output,
// and there is no runner to run a tool with.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace qdrc {
class FfmpegRunner;  // ffmpeg/runner.hpp
}

namespace qdrc::shell {

// The text of a refusal while a job is being worked on (the page shows the same text when it
// refuses an update itself).
inline constexpr const char* kJobsActiveUpdateText =
    "Finish or cancel active jobs before updating.";
inline constexpr const char* kJobsActiveRestartText =
    "Finish or cancel active jobs before restarting.";

struct CoreLink {
  // True while a job is probing or processing, a run holds a job, or the queue runs and is not
  // paused (see job_activity.hpp). Any thread.
  std::function<bool()> job_being_worked_on;
  // True when `path` is the output path of a job of the queue (exact text). Any thread.
  std::function<bool(std::string_view path)> is_job_output_path;
  // The runner of the program's own probe and version runs.
  std::shared_ptr<FfmpegRunner> runner;

  // The two questions with the answer of a core that is not ready yet.
  bool working_on_a_job() const { return job_being_worked_on && job_being_worked_on(); }
  bool is_a_job_output(std::string_view path) const {
    return is_job_output_path && is_job_output_path(path);
  }
};

}  // namespace qdrc::shell
