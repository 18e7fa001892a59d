// The table of running processes: registration under a job id, replacement, cancel and
// shutdown kills.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ffmpeg/runner.hpp"
#include "runner_test_helpers.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using ::testing::StartsWith;

// Follows a run's entry in the runner's table from the spawn to its removal, with shell scripts in
// place of the real tool. A test starts a run under a job id, polls registered_pid or
// registered_count until the entry shows, acts on the table, and then takes the run's result to
// see how the process ended. The scripts use exec so that the tool replaces the shell and keeps
// its pid: a signal to the registered pid then reaches the tool itself. "exec cat" ends once its
// input closes, while "exec sleep 60" outlasts a test unless something kills it.
class RegistrationTest : public ::testing::Test {
 protected:
  RunOptions with_job(const std::string& job_id) {
    RunOptions options;
    options.job_id = job_id;
    return options;
  }

  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, dir.path());
};

TEST_F(RegistrationTest, LaterRunUnderTheSameIdReplacesTheEntry) {
  // cat runs until its standard input closes, which happens when its handle is dropped.
  test::write_fake_tool(dir.path(), "ffmpeg", "exec cat");
  test::RunFuture first = test::start_run(pool, *runner, "ffmpeg", {}, with_job("job"));
  ASSERT_TRUE(test::eventually([&] { return test::registered_pid(*runner, "job") > 0; }));
  // Has to be read before the second run starts, since afterwards the same id leads to another
  // pid.
  const int first_pid = test::registered_pid(*runner, "job");

  test::RunFuture second = test::start_run(pool, *runner, "ffmpeg", {}, with_job("job"));
  ASSERT_TRUE(test::eventually([&] {
    int pid = test::registered_pid(*runner, "job");
    // The first pid stays visible until the entry is replaced, so a positive pid alone does not
    // show that the second run is registered.
    return pid > 0 && pid != first_pid;
  }));
  const int second_pid = test::registered_pid(*runner, "job");

  // The replaced handle was dropped without a kill: its pipe closed and the first cat ended
  // normally. Its end must not take the second run's entry with it.
  auto first_result = test::finish_run(first);
  ASSERT_TRUE(first_result.ok()) << test::failure_text(first_result);
  // Removal at the end of a run must check that the entry is still its own; going by the job id
  // alone would drop the second run here and leave it beyond the reach of a cancel.
  EXPECT_EQ(test::registered_pid(*runner, "job"), second_pid);
  EXPECT_TRUE(test::process_alive(second_pid));

  auto killed = runner->kill_job_children("job");
  ASSERT_TRUE(killed.ok());
  EXPECT_TRUE(*killed);
  auto second_result = test::finish_run(second);
  ASSERT_FALSE(second_result.ok());
  EXPECT_EQ(second_result.error().payload(), "ffmpeg was stopped by signal 9");
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(RegistrationTest, CancelSeenRightAfterTheSpawnKillsAtOnce) {
  test::write_fake_tool(dir.path(), "ffmpeg", "exec sleep 60");
  RunOptions options = with_job("job");
  bool was_registered = false;
  options.cancel_requested = [&] {
    // Records whether the entry exists when the check is called: registration has to come before
    // the check, or a cancel arriving between the two would be missed by both.
    was_registered = test::registered_pid(*runner, "job") > 0;
    return true;
  };
  auto result = test::run_tool(pool, *runner, "ffmpeg", {}, std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "ffmpeg was stopped by signal 9");
  EXPECT_TRUE(was_registered);
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(RegistrationTest, CancelCheckWithoutJobIdAlsoApplies) {
  test::write_fake_tool(dir.path(), "ffmpeg", "exec sleep 60");
  // Without a job id kill_job_children has no key for this run, so the check in the options must
  // be enough to end it.
  RunOptions options;
  options.cancel_requested = [] { return true; };
  auto result = test::run_tool(pool, *runner, "ffmpeg", {}, std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "ffmpeg was stopped by signal 9");
}

TEST_F(RegistrationTest, ThrowingCancelCheckKillsTheToolAndFailsTheRun) {
  test::write_fake_tool(dir.path(), "ffmpeg", "exec sleep 60");
  RunOptions options = with_job("job");
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void, which does not fit a check that returns bool.
  options.cancel_requested = []() -> bool { throw std::runtime_error("lookup failed"); };
  auto result = test::run_tool(pool, *runner, "ffmpeg", {}, std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "ffmpeg process ended unexpectedly");
  // The exception becomes an ordinary failed result, and the entry must go on this path too.
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(RegistrationTest, KillAllChildrenEndsEveryRegisteredRun) {
  test::write_fake_tool(dir.path(), "ffmpeg", "exec sleep 60");
  test::RunFuture a = test::start_run(pool, *runner, "ffmpeg", {}, with_job("a"));
  test::RunFuture b = test::start_run(pool, *runner, "ffmpeg", {}, with_job("b"));
  // Both runs must be in the table first, as kill_all_children can only reach those registered
  // when it is called.
  ASSERT_TRUE(test::eventually([&] { return test::registered_count(*runner) == 2; }));
  runner->kill_all_children();
  EXPECT_EQ(test::registered_count(*runner), 0u);
  // Pointers, because a future can be moved but not copied into the list.
  for (test::RunFuture* run : {&a, &b}) {
    auto result = test::finish_run(*run);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().payload(), StartsWith("ffmpeg was stopped by signal 9"));
  }
}

TEST_F(RegistrationTest, KillingAnEndedOrEmptyHandleSucceeds) {
  ChildHandle empty;
  EXPECT_TRUE(empty.kill().ok());
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.pid(), -1);

  auto unknown = runner->kill_job_children("no-such-job");
  // An unknown job id is no error: the call succeeds and its value says that nothing was killed.
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);

  // A handle taken out of the table while the run goes on, killed only after the process has
  // ended and been reaped: the kill succeeds and signals nothing.
  test::write_fake_tool(dir.path(), "ffmpeg", "exec cat");
  test::RunFuture run = test::start_run(pool, *runner, "ffmpeg", {}, with_job("job"));
  ASSERT_TRUE(test::eventually([&] { return test::registered_pid(*runner, "job") > 0; }));
  // From here the test owns the handle, and with it cat's input: dropping the handle would let cat
  // end normally before the signal.
  ChildHandle taken = runner->detach_child("job");
  ChildHandle moved = std::move(taken);
  EXPECT_TRUE(taken.empty());
  const int pid = moved.pid();
  ASSERT_TRUE(test::process_alive(pid));  // the moved handle still holds cat's input open
  // The signal goes straight to the pid, past the handle, which therefore still counts as filled
  // when the process is gone. SIGTERM is 15, which sets this end apart from the runner's own kill
  // with 9.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  auto result = test::finish_run(run);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "ffmpeg was stopped by signal 15");
  EXPECT_TRUE(moved.kill().ok());
  // kill empties the handle even when there was nothing left to signal, so the repeated call below
  // takes the same path as on an empty one.
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(moved.kill().ok());
}

}  // namespace
}  // namespace qdrc
