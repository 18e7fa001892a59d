// Pass 1's two readings at once (measure_first_pass) against a fake ffmpeg that answers as the
// decode stage, the measuring pass or the linear reading by its arguments: which reading's values
// the job gets, that the other one is ended, a cancel, and the linear reading's lower priority.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../audio/graph_tools.hpp"
#include "../ffmpeg/runner_test_helpers.hpp"
#include "audio/loudness.hpp"
#include "jobs/first_pass.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using test::eventually;
using test::is_running;
using test::read_pid;

const char* const kJob = "job-1";

// loudnorm's summary with these values (the other fields as it prints them).
std::string summary(const std::string& i, const std::string& tp, const std::string& lra) {
  return "echo '{ \"input_i\" : \"" + i + "\", \"input_tp\" : \"" + tp + "\", \"input_lra\" : \"" +
         lra +
         "\", \"input_thresh\" : \"-40.00\", \"output_i\" : \"-23.00\", \"target_offset\" : "
         "\"0.50\" }' >&2; ";
}

// A reading that one gain settles (its peak stays under -2 dBTP after +7 dB, its range 3 LU),
// one that needs the level followed (a range of 12 LU), and the measuring pass's own.
const std::string kOneGain = summary("-30.00", "-12.00", "3.00");
const std::string kFollowLevel = summary("-30.00", "-12.00", "12.00");
const std::string kMeasured = summary("-30.02", "-12.00", "3.10");

class FirstPassTest : public test::FakeToolsFixture {
 protected:
  // The fake ffmpeg: the decode stage hands a little silence on; the linear reading (its
  // arguments hold loudnorm's 0 dB gain) and the measuring pass leave their pids and run
  // `linear` and `measuring` after reading their input.
  void fake(const std::string& linear, const std::string& measuring) {
    for (const char* name : {"linear", "measuring", "linear.nice"}) {
      std::filesystem::remove(pid_file(name));
    }
    test::write_fake_tool(dir.path(), "ffmpeg",
                          "case \"$*\" in\n"
                          "  *aresample=async=1*) exec head -c 4096 /dev/zero ;;\n"
                          "  *measured_I=-23*) " +
                              note_pid("linear") + "awk '{print $19}' /proc/$$/stat > '" +
                              pid_file("linear.nice").string() + "'; cat > /dev/null; " + linear +
                              " ;;\n"
                              "  *) " +
                              note_pid("measuring") + "cat > /dev/null; " + measuring +
                              " ;;\n"
                              "esac\n");
  }

  std::future<std::optional<Result<LoudnormMeasurement>>> start() {
    AudioStreamInfo stream;
    stream.channel_layout = "stereo";
    auto task = [](FfmpegRunner& r,
                   AudioStreamInfo s) -> Task<std::optional<Result<LoudnormMeasurement>>> {
      // Named, not temporaries of the awaited call: GCC 12 destroys those twice.
      std::string input = "/in.flac";
      FilterGraph graph{"[0:0]anull[aout]", "aout"};
      std::string job = kJob;
      std::function<void(double)> progress;
      std::function<bool()> cancel;
      std::optional<AudioStreamInfo> decoded = s;
      std::optional<AudioStreamInfo> graph_output;
      co_return co_await measure_first_pass(r, std::move(input), std::move(graph), std::move(job),
                                            60.0, std::move(progress), std::move(cancel), false,
                                            std::move(decoded), std::move(graph_output));
    };
    return asio::co_spawn(pool.get_executor(), task(*runner, stream), asio::use_future);
  }

  Result<LoudnormMeasurement> run() { return *start().get(); }

  // Whether the fake `name` noted its pid and has ended since.
  bool ended(const std::string& name) const {
    const int pid = read_pid(pid_file(name));
    return pid > 0 && eventually([&] { return !is_running(pid); });
  }
};

TEST_F(FirstPassTest, AReadingOneGainSettlesEndsTheMeasuringPass) {
  fake(kOneGain + "exit 0", "exec sleep 60");
  Result<LoudnormMeasurement> got = run();
  ASSERT_TRUE(got.ok()) << app_error_message(got.error());
  EXPECT_EQ(got->input_i, "-30.00");
  EXPECT_EQ(got->input_lra, "3.00");
  EXPECT_TRUE(ended("measuring"));
  EXPECT_EQ(runner->child_count(), 0u);
  // It ran below the normal priority.
  EXPECT_EQ(test::read_file(pid_file("linear.nice")),
            std::to_string(kLinearReadingNiceness) + "\n");
}

TEST_F(FirstPassTest, TheMeasuringPassAnswersWhateverTheLinearReadingCannotSettle) {
  const std::string linear_pid = pid_file("linear").string();
  const std::string waits_for_linear_end = "while [ ! -s '" + linear_pid +
                                           "' ]; do sleep 0.05; done; while kill -0 $(cat '" +
                                           linear_pid + "') 2>/dev/null; do sleep 0.05; done; ";
  struct Case {
    std::string name;
    std::string linear;
  };
  const Case cases[] = {
      {"the level followed", kFollowLevel + "exit 0"},
      {"a failed reading", "echo 'Invalid data found' >&2; exit 1"},
      {"a peak near the bound", summary("-30.00", "-9.05", "3.00") + "exit 0"},
      {"a range near the bound", summary("-30.00", "-12.00", "6.95") + "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake(c.linear, waits_for_linear_end + kMeasured + "exit 0");
    Result<LoudnormMeasurement> got = run();
    ASSERT_TRUE(got.ok()) << app_error_message(got.error());
    EXPECT_EQ(got->input_i, "-30.02");
    EXPECT_EQ(runner->child_count(), 0u);
  }
}

TEST_F(FirstPassTest, TheMeasuringPassEndsTheLinearReadingWhenItEndsFirst) {
  struct Case {
    std::string name;
    std::string measuring;
    bool ok;
  };
  const Case cases[] = {
      {"with its values", kMeasured + "exit 0", true},
      // As the job's pass 1 fails today: the job is encoded without normalisation.
      {"failed by itself", "echo 'Invalid data found' >&2; exit 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake("exec sleep 60", "while [ ! -s '" + pid_file("linear").string() +
                              "' ]; do sleep 0.05; done; " + c.measuring);
    Result<LoudnormMeasurement> got = run();
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? got->input_i : app_error_message(got.error()));
    if (got.ok()) {
      EXPECT_EQ(got->input_i, "-30.02");
    }
    EXPECT_TRUE(ended("linear"));
    EXPECT_EQ(runner->child_count(), 0u);
  }
}

TEST_F(FirstPassTest, ACancelEndsBothReadings) {
  fake("exec sleep 60", "exec sleep 60");
  auto future = start();
  ASSERT_TRUE(eventually([&] {
    return is_running(read_pid(pid_file("linear"))) && is_running(read_pid(pid_file("measuring")));
  }));
  // What cancel_job does: a kill of the job's entry.
  ASSERT_TRUE(runner->kill_job_children(kJob).ok());
  Result<LoudnormMeasurement> got = *future.get();
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(ended("linear"));
  EXPECT_TRUE(ended("measuring"));
  EXPECT_EQ(runner->child_count(), 0u);
}

}  // namespace
}  // namespace qdrc
