// One preview call and the newer one that takes its place.
//
// Every call writes the same clip names into the one previews folder, so the answer of an older
// call still running when a newer one starts can never be shown: the newer call supersedes it.
// `begin_preview_call` makes the new call the folder's current one and stops the one before: its
// tool runs are killed at once, and every later step of it sees `superseded()` and ends the call
// with kPreviewSupersededText (which the page drops, as it drops any answer of a replaced call).
//
// Runs of a call go through `run_options()`: each is registered under an id of its own in the
// runner's table of running children, and is killed right after its spawn when the call was
// superseded in between. Safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

inline constexpr std::string_view kPreviewSupersededText = "Preview superseded by a newer preview";

class PreviewCall {
 public:
  PreviewCall(FfmpegRunner& runner, std::uint64_t number) : runner_(runner), number_(number) {}
  PreviewCall(const PreviewCall&) = delete;
  PreviewCall& operator=(const PreviewCall&) = delete;

  bool superseded() const { return superseded_.load(); }
  // The error a superseded call answers with.
  static AppError superseded_error() {
    return AppError::other(std::string(kPreviewSupersededText));
  }

  // The options of one tool run of this call (a fresh id, the supersede check after the spawn).
  RunOptions run_options();

  // Marks the call superseded and kills its running tools.
  void supersede();

 private:
  FfmpegRunner& runner_;
  const std::uint64_t number_;
  std::atomic<bool> superseded_{false};
  std::mutex ids_mutex_;
  std::uint64_t next_run_ = 0;
  std::vector<std::string> run_ids_;
};

// Starts a call into `folder` (compared by its lexically normal form): the call before it into
// the same folder, if still running, is superseded.
std::shared_ptr<PreviewCall> begin_preview_call(FfmpegRunner& runner,
                                                const std::filesystem::path& folder);

}  // namespace qdrc
