// The words of a failed tool run, made from what the tool wrote and how it ended: the texts the
// page and the logs show.
#include "ffmpeg/tool_failure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qdrc {
namespace {

using std::chrono::milliseconds;

TEST(ToolFailureTest, EachEndHasItsText) {
  struct Case {
    ToolExit exit;
    std::string text;
  };
  const Case cases[] = {
      {{ToolEnd::exited, 1, std::nullopt, std::nullopt, "bad input\n"},
       "bad input\nffmpeg ended with exit code 1"},
      {{ToolEnd::exited, 1, std::nullopt, std::nullopt, "/m/a.mkv: File name too long"},
       "/m/a.mkv: File name too long\nffmpeg ended with exit code 1"},
      {{ToolEnd::exited, 255, std::nullopt, std::nullopt, ""}, "ffmpeg ended with exit code 255"},
      {{ToolEnd::exited, 1, std::nullopt, std::nullopt,
        "/m/a.mp4: Invalid data found when processing input\n[mov @ 0x1] moov atom not found\n"},
       "The file looks incomplete (a download or copy that did not finish): its index is "
       "missing\n/m/a.mp4: Invalid data found when processing input\n[mov @ 0x1] moov atom not "
       "found\nffmpeg ended with exit code 1"},
      {{ToolEnd::signalled, std::nullopt, 9, std::nullopt, "going\n"},
       "going\nffmpeg was stopped by signal 9"},
      {{ToolEnd::signalled, std::nullopt, 11, std::nullopt, ""}, "ffmpeg was stopped by signal 11"},
      {{ToolEnd::signalled, std::nullopt, std::nullopt, std::nullopt, ""}, "ffmpeg was stopped"},
      {{ToolEnd::timed_out, std::nullopt, 9, milliseconds(250), ""},
       "ffmpeg did not finish within 0.25 seconds and was stopped"},
      {{ToolEnd::timed_out, std::nullopt, std::nullopt, milliseconds(60000), ""},
       "ffmpeg did not finish within 60 seconds and was stopped"},
      {{ToolEnd::stalled, std::nullopt, 9, milliseconds(1500), ""},
       "ffmpeg made no progress for 1.5 seconds and was stopped"},
      {{ToolEnd::not_ended, std::nullopt, std::nullopt, std::nullopt, ""},
       "ffmpeg was stopped but has not ended (a file system it uses does not answer); it is left "
       "to end on its own"},
      {{ToolEnd::lost, std::nullopt, std::nullopt, std::nullopt, ""},
       "ffmpeg process ended unexpectedly"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_failure_text("ffmpeg", c.exit), c.text);
    // No spelling of the program's insides reaches a person.
    EXPECT_EQ(c.text.find("Some("), std::string::npos);
    EXPECT_EQ(c.text.find("None"), std::string::npos);
    const AppError error = tool_failure("ffmpeg", c.exit);
    EXPECT_EQ(error.kind(), ErrorKind::Ffmpeg);
    EXPECT_EQ(error.payload(), c.text);
    ASSERT_NE(error.tool_exit(), nullptr);
    EXPECT_EQ(*error.tool_exit(), c.exit);
  }
}

TEST(FfmpegErrorTextTest, EmptyTextStaysEmptyAndLogsNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ffmpeg_error_text(""), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FfmpegErrorTextTest, KeepsTheEndAtABoundaryAndLogsWholeText) {
  const std::string notice = "\u2026 (truncated, see logs for full output)\n";
  const std::string exactly512(512, 'a');
  const std::string over513 = "b" + std::string(512, 'a');
  // "é" is two bytes; placed at the first kept byte it straddles the cut, so it goes whole.
  const std::string straddling = std::string(10, 'b') + "\xC3\xA9" + std::string(511, 'a');
  // The banner comes first, the cause last; the kept part starts at a line.
  const std::string banner = "Input #0, matroska,webm, from 'in.mkv':\n" + std::string(600, ' ') +
                             "\nStream mapping: ...\nbroken.mkv: No space left on device\n";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {exactly512, exactly512},
      {over513, notice + std::string(512, 'a')},
      {straddling, notice + std::string(511, 'a')},
      // The cause leads, and is not said again below the notice.
      {banner, "broken.mkv: No space left on device\n" + notice + "Stream mapping: ...\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ffmpeg_error_text(c.in), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ffmpeg] " + c.in + "\n");
  }
}

}  // namespace
}  // namespace qdrc
