// Shared set-up of the media integration tests: a runner on the build's sidecar links, a small
// thread pool to run its tasks, and a temporary folder for generated media.
#pragma once

#include <optional>

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"
#include "support.hpp"

namespace qdrc::test {

class MediaFixture : public ::testing::Test {
 protected:
  MediaFixture() : runner_(new_ffmpeg_runner(nullptr, sidecar_dir())), pool_(2) {}
  ~MediaFixture() override { pool_.join(); }

  // asio's future completion needs a default-constructible value, which Result is not.
  template <class T>
  static Result<T> wait(asio::thread_pool& pool, Task<Result<T>> task) {
    auto wrapped = [](Task<Result<T>> inner) -> Task<std::optional<Result<T>>> {
      co_return co_await std::move(inner);
    };
    return *block_on(pool.get_executor(), wrapped(std::move(task)));
  }

 public:
  Result<MediaInfo> probe(const std::filesystem::path& file) {
    return wait(pool_, probe_media(*runner_, file.string()));
  }

  Result<std::string> run(std::string tool, std::vector<std::string> args) {
    return wait(pool_, run_media_tool(*runner_, std::move(tool), std::move(args)));
  }

 protected:
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // Short lavfi inputs for make_media ("-f lavfi -i <source>").
  static std::vector<std::string> video_input() {
    return {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
  }
  static std::vector<std::string> audio_input(const std::string& layout = "stereo",
                                              int rate = 48000) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                ":duration=1,aformat=" + "channel_layouts=" + layout};
  }

  FfmpegRunnerPtr runner_;
  asio::thread_pool pool_;
  TempDir dir_;
};

// Joins argument groups into one list.
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> out;
  for (const auto& group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

}  // namespace qdrc::test
