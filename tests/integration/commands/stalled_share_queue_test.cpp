// The queue with a network share that stops answering (the stalling FUSE share): a job whose
// files lie on it, cancelled while a call on the share hangs, must let the next local job run.
// (The console's exit is checked once the share answers: a thread of the program stuck in a
// request that the FUSE server has taken cannot end before it is answered.)
#include <chrono>
#include <cstdlib>
#include <future>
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
    // Long enough that its encode is still under way when the share stops answering: with a
    // minute of sound the encode could end before the hold, and the read held was then the
    // output check's, which keeps the share's lane until the share answers again.
    ASSERT_TRUE(make_tone(share.backing() / "Remote.mka", 300));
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

// The state of the program's main thread: 'Z' once it has returned from main while another
// thread of it still waits in the kernel for the share; none once the program is gone.
std::optional<char> main_thread_state(int pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// The data folder (a home on the share) stops answering its removals: the job-state file of a
// finished job cannot be removed. The job is still completed, a cancel afterwards leaves it so,
// the next job runs, and the program ends after its input closes.
TEST(StalledShareQueue, JobsCompleteAndTheProgramEndsWhileTheDataFolderDoesNotAnswer) {
  StallingShare share(StallingShare::Mode::Writable);
  SKIP_WITHOUT_SHARE(share);
  // A leak check at exit stops every thread of the program by ptrace, which a thread waiting in
  // the kernel on the stalled share never lets it do: in a sanitized build it would hold the end
  // this test looks for until the share answers. The program under test runs without it.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  const std::string without_leak_check =
      std::string(sanitizer_options ? sanitizer_options : "") + ":detect_leaks=0";
  ::setenv("ASAN_OPTIONS", without_leak_check.c_str(), 1);
  ConsoleSession session({}, share.mount() / "home");
  if (sanitizer_options) {
    ::setenv("ASAN_OPTIONS", sanitizer_options, 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ReleasedAtEnd released(share);
  const fs::path first = session.dir() / "First.mka";
  const fs::path second = session.dir() / "Second.mka";
  ASSERT_TRUE(make_tone(first, 1));
  ASSERT_TRUE(make_tone(second, 1));
  json created =
      session.ok("enqueue_jobs", {{"requests", json::array({request(first), request(second)})}});
  const std::string first_id = created[0]["job_id"];
  const std::string second_id = created[1]["job_id"];

  share.hold_removals();
  EXPECT_EQ(session.ok("start_queue", {{"options", queue_options()}}), nullptr);
  EXPECT_EQ(session.wait_status(first_id, "completed")["status"], "completed");
  EXPECT_TRUE(fs::exists(session.dir() / "First.quillbrook-drc.mka"));
  // The data folder holds a call of the job by now: the state file's removal, or a listing of
  // its folder (which holds the removal behind it, in the kernel).
  EXPECT_TRUE(eventually([&] { return share.held("unlink") + share.held("readdir") > 0; },
                         std::chrono::minutes(2)));
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", first_id}}), nullptr);
  EXPECT_EQ(session.ok("list_jobs")[0]["status"], "completed");
  EXPECT_EQ(session.wait_status(second_id, "completed")["status"], "completed");

  const int pid = session.console().pid();
  // The wait for its end spans the wait for its main thread below and the share's release: a
  // sanitized build on a busy machine takes well over the client's default minute for both.
  auto ended = std::async(std::launch::async, [&] {
    return session.console().close_and_wait(std::chrono::minutes(5));
  });
  EXPECT_TRUE(eventually(
      [&] {
        const std::optional<char> state = main_thread_state(pid);
        return !state || *state == 'Z';
      },
      std::chrono::minutes(2)))
      << "the program's main thread is still " << main_thread_state(pid).value_or('?');
  share.release();
  EXPECT_EQ(ended.get(), 0);
}

}  // namespace
}  // namespace qdrc::test
