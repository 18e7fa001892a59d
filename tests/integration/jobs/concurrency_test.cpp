// The queue under concurrent commands: cancel, edit, remove, list, pause and resume from
// several threads while the runner and its progress tasks work. Run under ThreadSanitizer too.
#include <gmock/gmock.h>

#include <atomic>
#include <random>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

class ConcurrencyTest : public test::QueueFixture {};

TEST_F(ConcurrencyTest, CommandsRacingTheRunner) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(enqueue(input).job_id);
  start();

  std::atomic<bool> stop{false};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      const std::string& id = ids[random() % ids.size()];
      switch (random() % 8) {
        case 0:
          (void)cancel_job(*manager, *runner, id);
          break;
        case 1:
          (void)remove_job(*manager, id);
          break;
        case 2:
          (void)update_job_preset(*app, *manager, id, "strong");
          break;
        case 3:
          (void)update_job_boost_offset(*app, *manager, id, static_cast<int>(random() % 200) - 100);
          break;
        case 4:
          (void)update_job_audio_stream(*app, *manager, id, random() % 3);
          break;
        case 5:
          (void)list_jobs(*manager);
          break;
        case 6:
          pause_queue(*manager);
          break;
        case 7:
          resume_queue(*manager);
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(worker, i + 1);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& t : threads) t.join();
  resume_queue(*manager);
  ASSERT_TRUE(wait_idle());

  // Whatever the order of events, no record is left active and no process survives.
  for (const auto& job : list_jobs(*manager)) {
    EXPECT_FALSE(is_active_status(job.status)) << job.job_id << " " << job_status_name(job.status);
    if (job.status == JobStatus::Cancelled) {
      EXPECT_TRUE(is_job_cancelled(*manager, job.job_id));
    }
  }
  EXPECT_EQ(test::registered_count(*runner), 0u);
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
  std::unique_lock lock(manager->jobs_mutex);
  EXPECT_TRUE(manager->active_runs.empty());
}

}  // namespace
}  // namespace qdrc
