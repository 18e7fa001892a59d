#include "error.hpp"

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(AppErrorTest, DisplayTextsCarryTheVariantPrefix) {
  struct Case {
    AppError error;
    std::string display;
  };
  const Case cases[] = {
      {AppError::ffmpeg("abc"), "FFmpeg error: abc"},
      {AppError::probe("No audio stream found"), "Media probe failed: No audio stream found"},
      {AppError::path("abc"), "Path error: abc"},
      {AppError::job("abc"), "Job error: abc"},
      {AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "IO error: No such file or directory"},
      {AppError::json(JsonError{"missing field `x`"}), "JSON error: missing field `x`"},
      {AppError::other("abc"), "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_error_message(c.error), c.display);
}

TEST(AppErrorTest, HowAToolRunEndedTravelsWithTheErrorAndLeavesItsSayingAlone) {
  ToolExit exit;
  exit.end = ToolEnd::signalled;
  exit.signal = 9;
  exit.tool_text = "going\n";
  const AppError failed = AppError::ffmpeg("ffmpeg exited with code None\ngoing\n", exit);
  const AppError copied = failed;  // as an error travels through results and tasks
  ASSERT_NE(copied.tool_exit(), nullptr);
  EXPECT_EQ(*copied.tool_exit(), exit);
  EXPECT_EQ(app_error_message(copied), "FFmpeg error: ffmpeg exited with code None\ngoing\n");
  // Equal to the same words without the data: an expected error is written as its text.
  EXPECT_EQ(copied, AppError::ffmpeg("ffmpeg exited with code None\ngoing\n"));
  EXPECT_NE(copied, AppError::ffmpeg("ffmpeg exited with code Some(1)\ngoing\n"));
  // Errors that no tool run made carry none.
  EXPECT_EQ(AppError::ffmpeg("Denied FFmpeg virtual input (-f lavfi)").tool_exit(), nullptr);
  EXPECT_EQ(AppError::other("abc").tool_exit(), nullptr);
}

TEST(AppErrorTest, JsonFormIsAPlainString) {
  EXPECT_EQ(app_error_to_json(AppError::probe("No audio stream found")),
            "\"Media probe failed: No audio stream found\"");
  EXPECT_EQ(app_error_to_json(AppError::other("say \"hi\"\n")), R"("say \"hi\"\n")");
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
