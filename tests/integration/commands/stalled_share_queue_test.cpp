// The queue with a network share that stops answering (the stalling FUSE share): a job whose
// files lie on it, cancelled while a call on the share hangs, must let the next local job run.
// (The console's exit is checked once the share answers: a thread of the program stuck in a
// request that the FUSE server has taken cannot end before it is answered.)
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"
#include "stalling_share.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

#define SKIP_WITHOUT_SHARE(share) \
  if (!(share).mounted()) GTEST_SKIP() << (share).skip_reason()

json queue_options() {
  return {{"default_preset", "balanced"}};
}

json request(const fs::path& input, std::optional<fs::path> output_dir = std::nullopt) {
  json r = {{"input_path", input.string()}, {"preset", "balanced"}};
  if (output_dir) r["output_dir"] = output_dir->string();
  return r;
}

std::vector<fs::path> partials_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".part-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(StalledShareQueue, CancellingAJobWhoseProbeHangsLetsTheNextLocalJobComplete) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ConsoleSession session;
  ReleasedAtEnd released(share);
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));
  json created = session.ok(
      "enqueue_jobs",
      {{"requests", json::array({request(share.mount() / "stalled-film.mkv", session.dir().path()),
                                 request(local)})}});
  const std::string remote_id = created[0]["job_id"];
  const std::string local_id = created[1]["job_id"];

  // The first job's probe looks at its file, which the share does not answer for.
  share.hold();
  EXPECT_EQ(session.ok("start_queue", {{"options", queue_options()}}), nullptr);
  ASSERT_TRUE(share.wait_held("stat"));
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", remote_id}}), nullptr);

  EXPECT_EQ(session.wait_status(local_id, "completed")["status"], "completed");
  share.release();
  session.finish();
}

// Where the share stops answering while the job's output lies on it (beside its source, the
// default): in the encode's reads, whose partial file is then removed, or in the sweep of the
// output folder for partial files of earlier runs.
TEST(StalledShareQueue, CancellingAJobWithItsOutputOnTheShareLetsTheNextLocalJobComplete) {
  enum class Stall { InTheEncode, InTheSweep };
  for (Stall stall : {Stall::InTheEncode, Stall::InTheSweep}) {
    SCOPED_TRACE(stall == Stall::InTheEncode ? "in the encode" : "in the sweep");
    StallingShare share(StallingShare::Mode::Writable);
    SKIP_WITHOUT_SHARE(share);
    // Long enough that its encode is still under way when the share stops answering.
    ASSERT_TRUE(make_tone(share.backing() / "Remote.mka", 60));
    ConsoleSession session;
    ReleasedAtEnd released(share);
    const fs::path local = session.dir() / "Local.mka";
    ASSERT_TRUE(make_tone(local, 1));
    json created = session.ok(
        "enqueue_jobs",
        {{"requests", json::array({request(share.mount() / "Remote.mka"), request(local)})}});
    const std::string remote_id = created[0]["job_id"];
    const std::string local_id = created[1]["job_id"];

    if (stall == Stall::InTheEncode) {
      // Once the encode has made its partial, its reads (its command line names the partial)
      // go unanswered, then the removal of the partial after the cancel.
      EXPECT_EQ(session.ok("start_queue", {{"options", queue_options()}}), nullptr);
      ASSERT_TRUE(eventually([&] { return !partials_in(share.backing()).empty(); },
                             std::chrono::minutes(5)));
      share.hold(".part-");
      ASSERT_TRUE(share.wait_held("read"));
      share.hold_removals();
    } else {
      share.hold_removals();
      EXPECT_EQ(session.ok("start_queue", {{"options", queue_options()}}), nullptr);
      ASSERT_TRUE(share.wait_held("readdir"));
    }
    EXPECT_EQ(session.ok("cancel_job", {{"jobId", remote_id}}), nullptr);
    if (stall == Stall::InTheEncode) {
      EXPECT_TRUE(share.wait_held("unlink"));
    }

    EXPECT_EQ(session.wait_status(local_id, "completed")["status"], "completed");
    share.release();
    session.finish();
  }
}

}  // namespace
}  // namespace qdrc::test
