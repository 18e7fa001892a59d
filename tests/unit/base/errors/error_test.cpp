/*
 * Checks how an AppError turns into words and into JSON, and what survives when it is copied. Each
 * factory makes an error of its own kind, app_error_message puts that kind's prefix before the
 * text, and app_error_to_json wraps the same words in one quoted string. A ToolExit given to the
 * ffmpeg factory rides along, but neither the message nor equality takes it into account.
 */
#include "base/errors/error.hpp"

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(AppErrorTest, DisplayTextsCarryTheVariantPrefix) {
  struct Case {
    AppError error;
    std::string display;
  };
  // The io row passes no words of its own: they come from the error code. The last row shows that
  // `other` adds no prefix.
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
  // The quotes and the line feed come out escaped, so the text stays one JSON string.
  EXPECT_EQ(app_error_to_json(AppError::other("say \"hi\"\n")), R"("say \"hi\"\n")");
}

}  // namespace
}  // namespace qdrc
