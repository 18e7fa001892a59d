// Previews on a small machine that is busy: the test confines itself, and with it every tool it
// starts, to two processors and keeps both of them busy with threads that only spin. Every run
// is then several times slower than on an idle machine, but it keeps working, so the limit for
// runs that hang (a few seconds here, below what each run takes on the busy processors) must cut
// none of them, and no measurement or prediction may go missing.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "generated_media.hpp"
#include "preview/preview.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// Confines the calling thread (and the threads and processes it starts from then on) to the
// first two processors it may use, and keeps both busy until destroyed.
class BusyTwoProcessors {
 public:
  BusyTwoProcessors() {
    CPU_ZERO(&before_);
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    CPU_ZERO(&two_);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &two_);
        ++taken;
      }
    }
    if (taken < 2 || ::sched_setaffinity(0, sizeof two_, &two_) != 0) return;
    pinned_ = true;
    for (int i = 0; i < 2; ++i) {
      burners_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        spun_ += spins;
      });
    }
  }
  ~BusyTwoProcessors() {
    stop_ = true;
    for (auto& burner : burners_) burner.join();
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  BusyTwoProcessors(const BusyTwoProcessors&) = delete;
  BusyTwoProcessors& operator=(const BusyTwoProcessors&) = delete;

  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_;
  cpu_set_t two_;
  bool pinned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> spun_{0};
  std::vector<std::thread> burners_;
};

TEST(PreviewBusyMachine, SlowRunsOnBusyProcessorsAreNotCutAndNothingIsDropped) {
  test::TempDir dir;
  const fs::path input = dir / "surround.mka";
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", test::surround_noise_source(120), "-c:a", "flac", input.string()}));

  BusyTwoProcessors busy;  // before the pool: its threads start the tools
  if (!busy.pinned()) GTEST_SKIP() << "fewer than two processors to run on";
  asio::thread_pool pool{4};
  auto runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
  // A run that shows no sign of work for this long is taken for hung; each run here takes longer.
  runner->set_query_time_limit(std::chrono::seconds(3));
  FilterOptions options;
  options.channels = 6;
  options.channel_layout = "5.1";
  options.preset = Preset::Balanced;
  std::vector<PreviewSegment> segments = {{SegmentKind::Quiet, 10.0, -30.0, -10.0, -35.0},
                                          {SegmentKind::Loud, 40.0, -20.0, -2.0, -25.0}};

  const auto started = std::chrono::steady_clock::now();
  auto clips =
      test::wait_for(pool, generate_previews(*runner, input.string(), segments, std::nullopt, 0,
                                             options, dir / "previews", true, true));
  std::cout << "the call took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s on two busy processors\n";
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 2u);
  for (const PreviewClip& clip : *clips) {
    // The answer names what it dropped and why.
    SCOPED_TRACE(serialize_preview_clip(clip));
    EXPECT_TRUE(clip.original_loudness);
    EXPECT_TRUE(clip.processed_loudness);
    EXPECT_TRUE(clip.predicted_loudness_lufs);
  }
}

}  // namespace
}  // namespace qdrc
