// The queue under concurrent commands: cancel, edit, remove, list, pause and resume from
// several threads while the runner and its progress tasks work. Run under ThreadSanitizer too.
#include <gmock/gmock.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <random>

#include "jobs_integration_support.hpp"
#include "preview/preview.hpp"
#include "stalling_share.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

class ConcurrencyTest : public test::QueueFixture {};

TEST_F(ConcurrencyTest, CommandsRacingTheRunner) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(enqueue(i == 0 ? input : alias(input, "a" + std::to_string(i) + ".flac")).job_id);
  }
  start();

  std::atomic<bool> stop{false};
  // For each removed job, how many events had been emitted when its removal returned: none of
  // the job's events may come after that.
  std::mutex removed_mutex;
  std::map<std::string, std::size_t> removed_at;
  auto note_removed = [&](const std::string& id) {
    const std::size_t seen = app->events().size();
    std::lock_guard lock(removed_mutex);
    removed_at.emplace(id, seen);
  };
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (!stop.load()) {
      const std::string& id = ids[random() % ids.size()];
      switch (random() % 9) {
        case 0:
          (void)cancel_job(*manager, *runner, id);
          break;
        case 1:
          if (remove_job(*manager, id).ok()) note_removed(id);
          break;
        case 8:
          // Cancel, then remove at once: the removal must not undo the cancel.
          (void)cancel_job(*manager, *runner, id);
          if (remove_job(*manager, id).ok()) note_removed(id);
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
      EXPECT_TRUE(manager->is_job_cancelled(job.job_id));
    }
  }
  EXPECT_EQ(test::registered_count(*runner), 0u);
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
  const auto events = app->events();
  for (const auto& [id, seen] : removed_at) {
    for (std::size_t i = seen; i < events.size(); ++i) {
      EXPECT_NE(events[i].json().value("job_id", ""), id)
          << "event after removal: " << events[i].payload;
    }
  }
  EXPECT_FALSE(manager->has_active_runs());
}

// Another process of the same user polls the previews folder: it plants links to outside files
// under every name a clip run could be given there, copies each call folder it sees into a decoy
// folder as a folder of links with the clips' names, and swaps the whole previews folder for a
// link to the decoy and back. Preview calls racing it may fail, but never write outside.
TEST(PreviewLinkRaceTest, PlantedAndSwappedLinksNeverRedirectAClip) {
  test::TempDir dir;
  const fs::path input = dir / "in.flac";
  test::make_audio_only(input, 2);
  const fs::path previews = dir / "data" / "previews";
  const fs::path aside = dir / "data" / "previews.real";
  const fs::path outside = dir / "outside";
  const fs::path decoy = dir / "decoy";
  fs::create_directories(previews);
  fs::create_directories(outside);
  fs::create_directories(decoy);
  const char* kinds[] = {"quiet", "typical", "loud", "dialogue_music"};
  std::vector<std::string> names;
  for (const char* kind : kinds) {
    for (const char* side : {"orig", "proc"}) {
      names.push_back(std::string("preview_") + kind + "_" + side + ".partial.m4a");
      names.push_back(std::string("preview_") + kind + "_" + side + ".m4a");
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    test::write_file(outside / ("victim" + std::to_string(i)), "outside file");
  }
  // The outside files that are no longer as they were: their names and sizes.
  auto changed_outside = [&] {
    std::map<std::string, std::size_t> changed;
    for (const auto& entry : fs::directory_iterator(outside)) {
      const std::string content = test::read_file(entry.path());
      if (content != "outside file") changed[entry.path().filename()] = content.size();
    }
    return changed;
  };

  std::atomic<bool> stop{false};
  auto plant_links = [&](const fs::path& folder) {
    std::error_code ignored;
    for (std::size_t i = 0; i < names.size(); ++i) {
      fs::create_symlink(outside / ("victim" + std::to_string(i)), folder / names[i], ignored);
    }
  };
  std::atomic<int> decoy_calls{0};
  std::thread swapper([&] {
    std::error_code ignored;
    for (int round = 0; round < 200000 && !stop.load(); ++round) {
      plant_links(previews);
      for (const auto& entry : fs::directory_iterator(previews, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".call-") || fs::exists(decoy / name, ignored)) continue;
        fs::create_directory(decoy / name, ignored);
        plant_links(decoy / name);
        ++decoy_calls;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (round % 4 != 0) continue;
      fs::rename(previews, aside, ignored);
      if (ignored) continue;
      fs::create_symlink(decoy, previews, ignored);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      fs::remove(previews, ignored);
      fs::rename(aside, previews, ignored);
    }
  });

  asio::thread_pool pool{4};
  auto runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
  FilterOptions options;
  options.channels = 2;
  options.preset = Preset::Balanced;
  int answered = 0;
  for (int call = 0; call < 8; ++call) {
    std::vector<PreviewSegment> segments;
    for (int k = 0; k < 4; ++k) {
      segments.push_back({static_cast<SegmentKind>(k), 0.0, -30.0, -10.0, -35.0});
    }
    auto clips = block_on(pool.get_executor(),
                          generate_previews(*runner, input.string(), std::move(segments),
                                            std::nullopt, 0, options, previews, true, false));
    if (clips.ok())
      ++answered;
    else
      std::cout << app_error_message(clips.error()) << "\n";
  }
  stop = true;
  swapper.join();

  EXPECT_THAT(changed_outside(), ::testing::IsEmpty()) << "outside files overwritten";
  EXPECT_TRUE(fs::is_directory(previews) && !fs::is_symlink(previews));
  EXPECT_GT(decoy_calls.load(), 0) << "the race never saw a call folder";
  // Calls that met the folder swapped away failed; how many got through is only reported.
  std::cout << answered << " of 8 calls answered with clips\n";
}

// A job whose tool is stuck on a share that stopped answering is cancelled while other threads
// list and pause: the runner hands the unkillable tool to the reaper and the next job runs.
TEST_F(ConcurrencyTest, CancellingARunStuckOnAStalledShareFreesTheQueue) {
  test::StallingShare share;
  if (!share.mounted()) GTEST_SKIP() << share.skip_reason();
  test::make_audio_only(share.backing() / "remote.flac", 30);
  EnqueueRequest remote;
  remote.input_path = (share.mount() / "remote.flac").string();
  remote.preset = "balanced";
  remote.output_dir = dir.path().string();
  auto created = enqueue_jobs(*manager, {remote});
  ASSERT_TRUE(created.ok()) << app_error_message(created.error());
  const std::string remote_id = created->front().job_id;
  test::make_audio_only(dir / "local.flac", 1);
  const std::string local_id = enqueue(dir / "local.flac").job_id;

  share.hold("-filter_complex");
  start();
  ASSERT_TRUE(share.wait_held("read"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        (void)list_jobs(*manager);
        if (i == 0) {
          pause_queue(*manager);
          resume_queue(*manager);
        }
      }
    });
  }
  EXPECT_TRUE(cancel_job(*manager, *runner, remote_id).ok());
  EXPECT_TRUE(wait_for_stage(local_id, test::kCompleted));
  stop = true;
  for (auto& t : readers) t.join();
  resume_queue(*manager);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(record(remote_id).status, JobStatus::Cancelled);
  EXPECT_EQ(test::registered_count(*runner), 0u);
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
}

}  // namespace
}  // namespace qdrc
