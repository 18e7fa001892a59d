// The page's interface: the shared application state, the dispatcher of the eighteen
// commands and their bodies.
//
// Contract for the shell (the desktop window, or a test harness in its place):
// - Build the state once with setup_app_state and keep the pointer for the life of the
//   process; it is immutable and every command task holds its own reference.
// - For every page call without a plugin prefix, call dispatch_command from the thread that
//   receives calls. It matches the name without allocating, starts the command as a detached
//   task on `executor` and returns at once; it never reads the arguments or waits for the task.
// - The responder is called exactly once per call: with ok and the result's compact JSON text,
//   or with !ok and a JSON string value holding the text the page shows. For a known name the
//   call comes from a worker thread when the task ends; for an unknown name it comes at once,
//   from inside dispatch_command, with "Command {name} not found".
// - Nothing is thrown; a call is never answered twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/runtime.hpp"
#include "base/program/app_handle.hpp"
#include "commands/frame.hpp"
#include "commands/media_probes.hpp"
#include "ffmpeg/runner.hpp"
#include "jobs/manager.hpp"
#include "jobs/requests.hpp"
#include "preview/preview.hpp"
#include "preview/preview_folders.hpp"

namespace qdrc {

// The one managed value: every command reaches the jobs and the running tool processes only
// through it. Neither handle is ever replaced; tasks clone the handles they keep.
struct AppState {
  FfmpegRunnerPtr runner;
  JobManagerPtr job_manager;
  // The rows' probes (probe_media_command): bounded side by side, answers kept per file.
  std::shared_ptr<MediaProbes> probes;
  // The preview calls per previews folder: the current one, superseded by the next (the
  // preview commands).
  std::shared_ptr<PreviewFolders> previews;
};
using AppStatePtr = std::shared_ptr<const AppState>;

// The setup hook: a runner (tools looked up in `sidecar_dir`; empty means the program's own
// folder) holding a copy of `app`, an empty job manager, the rows' probes with no answer kept and
// the previews folders with no call. Cannot fail.
AppStatePtr setup_app_state(AppHandlePtr app, std::filesystem::path sidecar_dir = {});

// The invoke handler. True when a command task was started for `name`; false (after rejecting
// the call through `responder` with "Command {name} not found") when the name is none of the
// eighteen. A null `state` makes every command that needs it reject with the state text.
bool dispatch_command(const asio::any_io_executor& executor, AppStatePtr state, AppHandlePtr app,
                      std::string_view name, InvokePayload args, CommandResponder responder);

// True when `name` is one of the eighteen commands (exact bytes). Allocates nothing.
bool is_command_name(std::string_view name);

// The names of the eighteen commands, in the order of the page's interface.
const std::vector<std::string_view>& command_names();

// The command bodies, as the frame runs them after their arguments have been read. Each answers
// the result's compact JSON text or the AppError the page is shown.
namespace commands {

Task<Result<std::string>> list_jobs(AppStatePtr state);
Task<Result<std::string>> enqueue_jobs(AppStatePtr state, std::vector<EnqueueRequest> requests);
Task<Result<std::string>> start_queue(AppHandlePtr app, AppStatePtr state,
                                      ProcessQueueOptions options);
Task<Result<std::string>> pause_queue(AppStatePtr state);
Task<Result<std::string>> resume_queue(AppStatePtr state);
Task<Result<std::string>> cancel_job(AppStatePtr state, std::string job_id);
Task<Result<std::string>> remove_job(AppStatePtr state, std::string job_id);
Task<Result<std::string>> resume_job(AppHandlePtr app, AppStatePtr state, std::string job_id,
                                     ProcessQueueOptions options);
Task<Result<std::string>> update_job_preset(AppHandlePtr app, AppStatePtr state, std::string job_id,
                                            std::string preset);
Task<Result<std::string>> update_job_audio_stream(AppHandlePtr app, AppStatePtr state,
                                                  std::string job_id,
                                                  std::uint64_t audio_stream_index);
Task<Result<std::string>> update_job_boost_offset(AppHandlePtr app, AppStatePtr state,
                                                  std::string job_id, std::int32_t boost_offset);
Task<Result<std::string>> list_resumable_jobs(AppHandlePtr app, AppStatePtr state);
Task<Result<std::string>> probe_media_command(AppStatePtr state, std::string path);
Task<Result<std::string>> analyze_audio_command(AppStatePtr state, std::string path,
                                                std::optional<std::uint64_t> audio_stream_index);
Task<Result<std::string>> generate_previews_command(AppHandlePtr app, AppStatePtr state,
                                                    GeneratePreviewsRequest request);
// Stops the preview call still running (its tools killed, no more clips written); answers
// whether there was one.
Task<Result<std::string>> cancel_previews_command(AppHandlePtr app, AppStatePtr state);
Task<Result<std::string>> get_ffmpeg_version(AppStatePtr state);
Task<Result<std::string>> validate_path_command(std::string path);

// The answer of get_ffmpeg_version for a run's output text: its first line without "\n" or
// "\r\n", or "unknown" for an empty output.
std::string first_version_line(std::string_view output);

}  // namespace commands

}  // namespace qdrc
