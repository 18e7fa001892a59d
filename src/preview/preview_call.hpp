// One preview call and the newer one that takes its place.
//
// Every call writes the same clip names into the one previews folder, so the answer of an older
// call still running when a newer one starts can never be shown: the newer call supersedes it.
// PreviewFolders::begin_call (preview_folders.hpp) makes the new call the folder's current one and
// stops the one before: its tool runs are killed at once, and every later step of it sees
// `superseded()` and ends the call with kPreviewSupersededText (which the page drops, as it drops
// any answer of a replaced call).
//
// Runs of a call go through `run_options()`: each is registered under an id of its own in the
// runner's table of running children, and is killed right after its spawn when the call was
// superseded in between. Safe to use from any thread.
//
// A call closed by the page (PreviewFolders::cancel_call) is stopped the same way. While it runs, a
// call tells its progress listener how far it is: the stage and its steps done of all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/errors/error.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

inline constexpr std::string_view kPreviewSupersededText = "Preview superseded by a newer preview";
// The event that tells the page how far a call is: {"stage", "done", "total"}.
inline constexpr std::string_view kPreviewProgressEvent = "preview-progress";

// "analysis" (windows measured) or "clips" (clip runs ended).
struct PreviewProgress {
  std::string_view stage;
  std::size_t done = 0;
  std::size_t total = 0;
};
using PreviewProgressListener = std::function<void(const PreviewProgress&)>;

class PreviewCall {
 public:
  // A call whose runs go through `runner`, holding `gate` (its folder's, or one of its own) while
  // it writes its clips. Calls are numbered across the process, so that the run ids of calls on
  // one runner never meet.
  PreviewCall(FfmpegRunner& runner, std::shared_ptr<AsyncMutex> gate);
  PreviewCall(const PreviewCall&) = delete;
  PreviewCall& operator=(const PreviewCall&) = delete;

  bool superseded() const { return superseded_.load(); }
  // The gate the call's generation holds from its first clip run to its last.
  const std::shared_ptr<AsyncMutex>& gate() const { return gate_; }
  // The error a superseded call answers with.
  static AppError superseded_error() {
    return AppError::other(std::string(kPreviewSupersededText));
  }

  // The options of one tool run of this call (a fresh id, the supersede check after the spawn).
  RunOptions run_options();

  // Marks the call superseded and kills its running tools.
  void supersede();

  // Set before the call's first run; called from any thread, never after the call was stopped.
  void set_progress_listener(PreviewProgressListener listener) { listener_ = std::move(listener); }
  void report(const PreviewProgress& progress) const;
  // A stage of `total` steps, told as each ends through step_done (from any thread).
  void begin_steps(std::string_view stage, std::size_t total);
  void step_done();

 private:
  FfmpegRunner& runner_;
  const std::uint64_t number_;
  const std::shared_ptr<AsyncMutex> gate_;
  std::atomic<bool> superseded_{false};
  std::mutex ids_mutex_;
  std::uint64_t next_run_ = 0;
  std::vector<std::string> run_ids_;
  PreviewProgressListener listener_;
  std::string_view stage_;
  std::size_t stage_total_ = 0;
  std::mutex steps_mutex_;
  std::size_t stage_done_ = 0;
};

}  // namespace qdrc
