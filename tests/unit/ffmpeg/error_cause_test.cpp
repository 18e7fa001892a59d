#include "ffmpeg/error_cause.hpp"

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(ToolFailureCauseTest, PicksTheLineThatSaysWhy) {
  const std::string loudnorm_summary =
      "[Parsed_loudnorm_9 @ 0x557203ee2ac0] \nInput Integrated:    -17.8 LUFS\n"
      "Normalization Type:   Linear\nConversion failed!\n";
  struct Case {
    std::string output;
    std::optional<std::string> cause;
  };
  const Case cases[] = {
      // A full disk: the last line naming the system's error wins over the summary after it.
      {"size= 232kB time=00:00:06.79\rav_interleaved_write_frame(): No space left on device\n"
       "Error writing trailer of /o/a.mkv: No space left on device\n" +
           loudnorm_summary,
       "Error writing trailer of /o/a.mkv: No space left on device"},
      // ffprobe's own code for a file that is not media, context tag stripped.
      {"[matroska,webm @ 0x55d1] /in/a.mkv: Invalid data found when processing input\n",
       "/in/a.mkv: Invalid data found when processing input"},
      // Without a system error, the last "Error" line.
      {"Error initializing filter 'x'\n[out @ 0x1] Error reinitializing filters!\nConversion "
       "failed!\n",
       "Error reinitializing filters!"},
      // A bare description, a word that only begins with "Error" and plain text are no cause.
      {"No space left on device\nErrors: none\nbad input\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_failure_cause(c.output), c.cause) << c.output;
}

TEST(ToolFailureCauseTest, ALongLineIsCutAtACharacter) {
  const std::string line = "Error " + std::string(kCauseLineLimit - 7, 'x') + "\xC3\xA9" + "yyy";
  auto cause = tool_failure_cause(line);
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(*cause, line.substr(0, kCauseLineLimit - 1) + "\u2026");
}

TEST(ToolFailureCauseTest, ALongPathGivesWayInItsMiddleAndTheCauseStays) {
  const std::string folder = "/srv/films/" + std::string(150, 'f') + "/";
  const std::string title = std::string(80, 't') + "\xC3\xA9.quillbrook-drc.mkv";
  const std::string line = "Error closing file " + folder + title + ": No space left on device";
  ASSERT_GT(line.size(), kCauseLineLimit);
  auto cause = tool_failure_cause("[out#0 @ 0x1] " + line + "\nConversion failed!\n");
  ASSERT_TRUE(cause.has_value());
  EXPECT_LE(cause->size(), kCauseLineLimit);
  EXPECT_TRUE(cause->starts_with("Error closing file /srv/films/fff")) << *cause;
  EXPECT_TRUE(cause->ends_with("\xC3\xA9.quillbrook-drc.mkv: No space left on device")) << *cause;
  EXPECT_NE(cause->find("f\u2026f"), std::string::npos) << *cause;
  // A path with no room beside a long statement, and a line with no path, keep their start.
  const std::string wordy = "Error " + std::string(400, 'w') + " /a/b: Input/output error";
  EXPECT_EQ(tool_failure_cause(wordy), wordy.substr(0, kCauseLineLimit) + "\u2026");
}

TEST(ToolFailureCauseTest, ATextLeadingWithItsCauseSaysItOnce) {
  EXPECT_EQ(without_lines_saying("a\r[x @ 0x1] b: Permission denied\nc\n", "b: Permission denied"),
            "a\rc\n");
  EXPECT_EQ(without_lines_saying("b: Permission denied", "b: Permission denied"), "");
  EXPECT_EQ(without_lines_saying("ab: Permission denied\n", "b: Permission denied"),
            "ab: Permission denied\n");
}

TEST(ErrorCauseLineTest, OneLineForAnyError) {
  struct Case {
    AppError error;
    std::string line;
  };
  const Case cases[] = {
      {AppError::ffmpeg("ffmpeg exited with code Some(1)\nError opening input: "
                        "Permission denied\n\xEF\xBF\xBD\xEF\xBF\xBD garbage\n"),
       "Error opening input: Permission denied"},
      {AppError::ffmpeg("ffmpeg exited with code Some(1)\n\xEF\xBF\xBD\xEF\xBF\xBD\n"),
       "FFmpeg error: ffmpeg exited with code Some(1)"},
      {AppError::json(JsonError{"syntax error\nat line 3"}), "JSON error: syntax error"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_cause_line(c.error), c.line);
}

}  // namespace
}  // namespace qdrc
