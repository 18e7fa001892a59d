// The rows' probes through the dispatcher, with the real ffprobe behind a wrapper that only
// logs when each run starts and ends (the real tool cannot tell how many ran side by side).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/async_semaphore.hpp"
#include "command_harness.hpp"
#include "support.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A tools folder whose ffprobe appends "+" to `log` when a run starts and "-" when it ends; it
// keeps its place a little after the real probe so that runs started together overlap.
fs::path logging_tools(const TempDir& dir, const fs::path& log) {
  const fs::path tools = dir / "tools";
  fs::create_directories(tools);
  fs::create_symlink(sidecar_dir() / "ffmpeg", tools / "ffmpeg");
  write_fake_tool(tools, "ffprobe",
                  "echo + >> '" + log.string() + "'\n'" + (sidecar_dir() / "ffprobe").string() +
                      "' \"$@\"\nrc=$?\nsleep 0.3\necho - >> '" + log.string() + "'\nexit $rc");
  return tools;
}

struct RunLog {
  int runs = 0;
  int most_at_once = 0;
};

RunLog read_log(const fs::path& log) {
  RunLog result;
  if (!fs::exists(log)) return result;
  int now = 0;
  for (char c : read_file(log)) {
    if (c == '+') {
      ++result.runs;
      result.most_at_once = std::max(result.most_at_once, ++now);
    } else if (c == '-') {
      --now;
    }
  }
  return result;
}

bool make_tone(const fs::path& file) {
  return make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
                     "-c:a", "flac", file.string()});
}

TEST(RowProbes, ManyRowsAtOnceRunAFewProbesAtATime) {
  TempDir dir;
  const fs::path log = dir / "runs.log";
  CommandHarness harness(dir.path(), true, logging_tools(dir, log));
  ASSERT_TRUE(make_tone(dir / "a.flac"));
  const std::size_t limit = harness.state()->probes->concurrency();
  // Every row its own file name (links to one file), so none answers from another's run.
  std::vector<std::future<CommandAnswer>> answers;
  for (std::size_t i = 0; i < 3 * limit; ++i) {
    const fs::path row = dir / ("row" + std::to_string(i) + ".flac");
    fs::create_hard_link(dir / "a.flac", row);
    answers.push_back(harness.start("probe_media_command", InvokePayload(json{{"path", row}})));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    CommandAnswer got = answer.get();
    EXPECT_TRUE(got.ok) << got.json;
  }
  const RunLog runs = read_log(log);
  EXPECT_EQ(runs.runs, static_cast<int>(3 * limit));
  EXPECT_LE(runs.most_at_once, static_cast<int>(limit));
  EXPECT_GE(runs.most_at_once, 2);  // still side by side, not one after another
}

TEST(RowProbes, AnUnchangedFileIsProbedOnceAChangedOneAgain) {
  TempDir dir;
  const fs::path log = dir / "runs.log";
  CommandHarness harness(dir.path(), true, logging_tools(dir, log));
  const fs::path film = dir / "film.flac";
  ASSERT_TRUE(make_tone(film));

  const json first = harness.ok("probe_media_command", {{"path", film.string()}});
  // Drawn again, after a reload, and by rows started together: all from the first answer.
  EXPECT_EQ(harness.ok("probe_media_command", {{"path", film.string()}}), first);
  std::vector<std::future<CommandAnswer>> together;
  for (int i = 0; i < 4; ++i) {
    together.push_back(harness.start("probe_media_command", InvokePayload(json{{"path", film}})));
  }
  for (auto& answer : together) EXPECT_EQ(json::parse(answer.get().json), first);
  EXPECT_EQ(read_log(log).runs, 1);

  // A new modification time is a new file: probed again.
  fs::last_write_time(film, fs::last_write_time(film) + std::chrono::seconds(5));
  harness.ok("probe_media_command", {{"path", film.string()}});
  EXPECT_EQ(read_log(log).runs, 2);

  // Another content under the same name (another size): its own answer, not the kept one.
  fs::remove(film);
  ASSERT_TRUE(make_media(
      {"-f", "lavfi", "-i", "sine=duration=2", "-ac", "1", "-c:a", "flac", film.string()}));
  const json changed = harness.ok("probe_media_command", {{"path", film.string()}});
  EXPECT_EQ(changed["audio"]["channels"], 1);
  EXPECT_EQ(read_log(log).runs, 3);

  // A failure is not kept: a file that could not be read is probed on every call (each failed
  // probe of a regular file runs ffprobe once more to collect its reason).
  const fs::path broken = dir / "broken.mkv";
  write_file(broken, "not media");
  harness.err("probe_media_command", {{"path", broken.string()}});
  harness.err("probe_media_command", {{"path", broken.string()}});
  EXPECT_EQ(read_log(log).runs, 7);
}

TEST(RowProbes, TheStoreForgetsTheLeastRecentlyUsedFile) {
  TempDir dir;
  const fs::path log = dir / "runs.log";
  const fs::path tools = logging_tools(dir, log);
  auto runner = new_ffmpeg_runner(nullptr, tools);
  MediaProbes probes(2, 2);
  asio::thread_pool pool{2};
  auto probe = [&](const fs::path& file) {
    return block_on(pool.get_executor(), probes.probe(*runner, file.string()));
  };
  for (const char* name : {"a.flac", "b.flac", "c.flac"}) ASSERT_TRUE(make_tone(dir / name));
  ASSERT_TRUE(probe(dir / "a.flac"));
  ASSERT_TRUE(probe(dir / "b.flac"));
  ASSERT_TRUE(probe(dir / "a.flac"));  // kept; b is now the older one
  ASSERT_TRUE(probe(dir / "c.flac"));  // b goes
  EXPECT_EQ(probes.stored(), 2u);
  EXPECT_EQ(read_log(log).runs, 3);
  ASSERT_TRUE(probe(dir / "a.flac"));
  EXPECT_EQ(read_log(log).runs, 3);
  ASSERT_TRUE(probe(dir / "b.flac"));
  EXPECT_EQ(read_log(log).runs, 4);
}

TEST(AsyncSemaphoreTest, PermitsMoveAndGiveTheirPlaceBack) {
  asio::thread_pool pool{2};
  AsyncSemaphore gate(1);
  auto take = [&] { return asio::co_spawn(pool, gate.acquire(), asio::use_future); };
  AsyncSemaphore::Permit first = take().get();
  auto second = take();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  AsyncSemaphore::Permit moved(std::move(first));
  moved.release();
  AsyncSemaphore::Permit got = second.get();  // the freed place went to the waiter
  got.release();
  take().get();
}

}  // namespace
}  // namespace qdrc::test
