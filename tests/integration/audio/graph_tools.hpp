// Shared by the graph tests: test media with known channel layouts, and running tasks that
// call the real tools from a test thread.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/runtime.hpp"
#include "base/program/app_handle.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"
#include "support.hpp"

namespace qdrc::test {

// The runner needs an application handle; these runs emit nothing and store nothing.
class SilentApp : public AppHandle {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
  Result<std::filesystem::path> app_local_data_dir() const override {
    return AppError::path("unknown path");
  }
};

inline FfmpegRunnerPtr real_runner() {
  return new_ffmpeg_runner(std::make_shared<SilentApp>(), sidecar_dir());
}

// Runs a task on the pool and waits for it (asio's future needs a default-constructible value,
// hence the optional).
template <class T>
T wait_for(asio::thread_pool& pool, Task<T> task) {
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *asio::co_spawn(pool.get_executor(), wrapped(std::move(task)), asio::use_future).get();
}

inline Result<std::string> run_ffmpeg(asio::thread_pool& pool, FfmpegRunner& runner,
                                      std::vector<std::string> args) {
  return wait_for(pool, run_media_tool(runner, "ffmpeg", std::move(args)));
}

inline Result<MediaInfo> probe(asio::thread_pool& pool, FfmpegRunner& runner,
                               const std::filesystem::path& file) {
  return wait_for(pool, probe_media(runner, file.string()));
}

// One sine per channel (distinct frequencies) at `amplitude`, `seconds` long, 48 kHz.
inline std::string sine_channels(int channels, double amplitude = 0.2) {
  std::string expr;
  for (int c = 0; c < channels; ++c) {
    if (c) expr += '|';
    expr += std::to_string(amplitude) + "*sin(" + std::to_string(330 + 110 * c) + "*2*PI*t)";
  }
  return expr;
}

// A test source with `channels` and (when given) the named layout. Mono and stereo go to FLAC,
// the wider layouts to WAV (whose channel mask keeps 5.1(side) and 7.1(wide) apart); a stream
// without layout is PCM in Matroska, which stores only a channel count.
inline bool make_source(const std::filesystem::path& file, int channels,
                        const std::optional<std::string>& layout, double seconds = 2.0,
                        double amplitude = 0.2) {
  std::string source =
      "aevalsrc=" + sine_channels(channels, amplitude) + ":s=48000:d=" + std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i"};
  if (layout) {
    args.push_back(source + ":c=" + *layout);
  } else {
    args.push_back(source);
    args.insert(args.end(), {"-af", "aformat=channel_layouts=" + std::to_string(channels) + "c"});
  }
  const std::string ext = file.extension().string();
  args.insert(args.end(), {"-c:a", ext == ".flac" ? "flac" : "pcm_s16le", file.string()});
  return make_media(args);
}

}  // namespace qdrc::test
