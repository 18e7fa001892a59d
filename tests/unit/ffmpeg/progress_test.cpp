/*
 * Checks the path from a line of tool output to a progress value worth sending. A time stamp is
 * read out of the text as seconds, a total and a position become a percentage from 0 to 100, and a
 * throttle decides which values go out. Parsing and percentage depend on their arguments alone.
 * The throttle remembers its last send and a held-back value, so the order of its offer and flush
 * calls matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ffmpeg/progress.hpp"

namespace qdrc {
namespace {

TEST(ParseProgressTime, ReadsStampAmongOtherFields) {
  auto t = parse_progress_time(
      "size=    1024kB time=00:01:02.50 bitrate= 134.2kbits/s speed=41.3x    \r");
  ASSERT_TRUE(t.has_value());
  EXPECT_DOUBLE_EQ(*t, 62.5);
}

// Hours, minutes and seconds add up to seconds: 01:02:03.25 is 3600 + 120 + 3.25 = 3723.25.
TEST(ParseProgressTime, HoursMinutesSeconds) {
  EXPECT_DOUBLE_EQ(*parse_progress_time("time=01:02:03.25"), 3723.25);
  EXPECT_DOUBLE_EQ(*parse_progress_time("time=00:00:00.00"), 0.0);
  EXPECT_DOUBLE_EQ(*parse_progress_time("time=99:59:59.999999"), 99 * 3600 + 59 * 60 + 59.999999);
}

TEST(ParseProgressTime, FirstStampCounts) {
  EXPECT_DOUBLE_EQ(*parse_progress_time("time=00:00:01.00 time=00:00:09.00"), 1.0);
}

TEST(ParseProgressTime, NoStamp) {
  // Each text breaks one part of the pattern, such as two-digit hours, a fraction with digits, or
  // lower-case "time=" directly before the stamp.
  for (const char* text : {"", "time=N/A bitrate=N/A", "time=1:02:03.5", "time=00:00:01",
                           "time=00:00:01.", "Time=00:00:01.00", "time= 00:00:01.00",
                           "time=0a:00:01.00", "time=00:00:0\xEF\xBF\xBD.5"}) {
    EXPECT_EQ(parse_progress_time(text), std::nullopt) << text;
  }
}

TEST(ParseProgressTime, UnanchoredAndLongLine) {
  std::string line(100000, 'x');
  line += "time=00:00:10.5";
  EXPECT_DOUBLE_EQ(*parse_progress_time(line), 10.5);
  // Exactly two digits of hours follow "time=".
  EXPECT_EQ(parse_progress_time("time=100:00:01.00"), std::nullopt);
}

// The total comes first, then the position: 50 of 200 is 25. A total of zero or less gives 0, and
// a position past the total stops at 100.
TEST(ProgressPercent, Rules) {
  EXPECT_DOUBLE_EQ(progress_percent(0, 5), 0);
  EXPECT_DOUBLE_EQ(progress_percent(0, 0), 0);
  EXPECT_DOUBLE_EQ(progress_percent(-3, 5), 0);
  EXPECT_DOUBLE_EQ(progress_percent(200, 50), 25);
  EXPECT_DOUBLE_EQ(progress_percent(10, 25), 100);
  EXPECT_DOUBLE_EQ(progress_percent(10, 10), 100);
  EXPECT_DOUBLE_EQ(progress_percent(10, -1), 0);
  EXPECT_DOUBLE_EQ(progress_percent(3, 1), 100.0 / 3.0);
}

TEST(ProgressPercent, NonFiniteInputsStayInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(progress_percent(nan, 5), 0);
  EXPECT_DOUBLE_EQ(progress_percent(10, nan), 0);
  EXPECT_DOUBLE_EQ(progress_percent(inf, 5), 0);
  EXPECT_DOUBLE_EQ(progress_percent(10, inf), 100);
}

TEST(ProgressThrottle, SendsAtMostOnePerIntervalAndKeepsTheLatestForTheEnd) {
  using namespace std::chrono_literals;
  ProgressThrottle throttle(50ms);
  // Made-up time points stand in for the clock, so nothing sleeps.
  const ProgressThrottle::Clock::time_point t0{};
  EXPECT_EQ(throttle.offer(1, t0), 1.0);
  EXPECT_EQ(throttle.offer(2, t0 + 10ms), std::nullopt);
  EXPECT_EQ(throttle.offer(3, t0 + 49ms), std::nullopt);
  EXPECT_EQ(throttle.offer(4, t0 + 50ms), 4.0);  // the newest value, the pending one is spent
  EXPECT_EQ(throttle.flush(), std::nullopt);
  EXPECT_EQ(throttle.offer(5, t0 + 60ms), std::nullopt);
  EXPECT_EQ(throttle.offer(6, t0 + 70ms), std::nullopt);
  // Both 5 and 6 were held back after the send at 50ms; flush gives the newer one once.
  EXPECT_EQ(throttle.flush(), 6.0);
  EXPECT_EQ(throttle.flush(), std::nullopt);
}

TEST(ProgressThrottle, ZeroIntervalSendsEveryValue) {
  ProgressThrottle throttle(std::chrono::milliseconds(0));
  const ProgressThrottle::Clock::time_point t0{};
  EXPECT_EQ(throttle.offer(1, t0), 1.0);
  EXPECT_EQ(throttle.offer(2, t0), 2.0);
  EXPECT_EQ(throttle.flush(), std::nullopt);
}

}  // namespace
}  // namespace qdrc
