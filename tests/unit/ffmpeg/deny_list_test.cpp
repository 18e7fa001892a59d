#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg/runner.hpp"

namespace qdrc {
namespace {

struct DenyCase {
  const char* name;
  std::vector<std::string> args;
  const char* expected;  // nullptr: the list passes
};

void PrintTo(const DenyCase& c, std::ostream* os) {
  *os << c.name;
}

class DenyListTest : public ::testing::TestWithParam<DenyCase> {};

TEST_P(DenyListTest, ScreensArguments) {
  const DenyCase& c = GetParam();
  Status status = check_ffmpeg_args(c.args);
  if (c.expected == nullptr) {
    EXPECT_TRUE(status.ok()) << app_error_message(status.error());
    return;
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Ffmpeg);
  EXPECT_EQ(status.error().payload(), c.expected);
  EXPECT_EQ(app_error_message(status.error()), std::string("FFmpeg error: ") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenyListTest,
    ::testing::Values(
        DenyCase{"empty_list", {}, nullptr},
        DenyCase{"ordinary_encode",
                 {"-y", "-i", "/media/film.mkv", "-map", "0:1", "-c:a", "flac", "-f", "null", "-"},
                 nullptr},
        DenyCase{"empty_argument", {"-i", ""}, nullptr},
        // -F/LAVFI: the virtual-input rule on the "-f" itself wins over the pattern of the
        // next argument, because "-f" is looked at first.
        DenyCase{"f_lavfi_any_case",
                 {"-y", "-nostdin", "-F", "LAVFI", "-i", "sine"},
                 "Denied FFmpeg virtual input (-f lavfi)"},
        DenyCase{"f_last_passes", {"-i", "in.wav", "-f"}, nullptr},
        DenyCase{"f_then_six_letters",
                 {"-f", "lavfi2"},
                 "Denied FFmpeg argument pattern 'lavfi' in arg[1]"},
        DenyCase{"f_then_other_format", {"-f", "wav", "out.wav"}, nullptr},
        DenyCase{"https_in_capitals",
                 {"-i", "HTTPS://example.org/a.mkv"},
                 "Denied FFmpeg argument pattern 'https://' in arg[1]"},
        DenyCase{
            "http", {"-i", "http://host/a"}, "Denied FFmpeg argument pattern 'http://' in arg[1]"},
        DenyCase{"first_pattern_in_table_order",
                 {"movie=x.mkv,lavfi"},
                 "Denied FFmpeg argument pattern 'lavfi' in arg[0]"},
        DenyCase{"folder_named_color",
                 {"-i", "/home/me/Color=Grade/film.mkv"},
                 "Denied FFmpeg argument pattern 'color=' in arg[1]"},
        DenyCase{"first_denied_argument_wins",
                 {"-i", "udp://a", "rtmp://b"},
                 "Denied FFmpeg argument pattern 'udp://' in arg[1]"},
        DenyCase{"pattern_inside_filter",
                 {"-af", "aresample=48000,anoisesrc=d=1"},
                 "Denied FFmpeg argument pattern 'anoisesrc' in arg[1]"},
        DenyCase{
            "testsrc", {"-i", "TestSrc2"}, "Denied FFmpeg argument pattern 'testsrc' in arg[1]"},
        // Only ASCII letters are lowered: a Kelvin sign or dotted capital I is no letter of the
        // patterns, so no false match and no crash on non-ASCII text.
        DenyCase{"non_ascii_text", {"-i", "/films/\xC4\xB0stanbul/LAV\xE2\x84\xAAI.mkv"}, nullptr},
        DenyCase{"invalid_utf8_argument", {"-i", "\xFF\xFE\x80"}, nullptr}),
    [](const ::testing::TestParamInfo<DenyCase>& info) { return std::string(info.param.name); });

// A path the program checked is not screened where the tools read it as a file; every other
// argument is, and so is the same text anywhere else or unchecked.
TEST(DenyListCheckedPaths, OnlyTheCheckedInputAndOutputPass) {
  const std::string input = "/films/Slavfilm/Color=Grade/film.mkv";
  const std::string output = "/out/Color=Grade/film.part-1.mkv";
  const std::vector<std::string> checked = {input, output};
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // nullptr: the list passes
  };
  const Case cases[] = {
      {{"-i", input, "-af", "volume=1", output}, nullptr},
      {{"-v", "quiet", "-print_format", "json", input}, nullptr},
      // Not after "-i" and not last: screened.
      {{"-i", input, "-metadata", output, "-f", "null", "-"},
       "Denied FFmpeg argument pattern 'color=' in arg[3]"},
      // An unchecked path, and a checked text that is not absolute.
      {{"-i", "/films/Color=Red/other.mkv", output},
       "Denied FFmpeg argument pattern 'color=' in arg[1]"},
      {{"-i", "movie=Color=Grade/film.mkv"}, "Denied FFmpeg argument pattern 'movie=' in arg[1]"},
      // The generated-input switch before a checked path is refused all the same.
      {{"-f", "lavfi", "-i", input}, "Denied FFmpeg virtual input (-f lavfi)"},
      // A filter that generates media stays refused.
      {{"-i", input, "-af", "anoisesrc=d=1", output},
       "Denied FFmpeg argument pattern 'anoisesrc' in arg[3]"},
  };
  for (const Case& c : cases) {
    Status status = check_ffmpeg_args(c.args, checked);
    if (c.expected == nullptr) {
      EXPECT_TRUE(status.ok()) << c.args.front() << ": " << app_error_message(status.error());
    } else {
      ASSERT_FALSE(status.ok()) << c.expected;
      EXPECT_EQ(status.error().payload(), c.expected);
    }
    // The list itself, as the page's execute uses it, screens every argument.
    EXPECT_FALSE(check_ffmpeg_args(c.args).ok()) << c.args.front();
  }
  // A checked text that is not an absolute path is screened.
  const std::vector<std::string> relative = {"movie=Color=Grade/film.mkv"};
  EXPECT_FALSE(check_ffmpeg_args({"-i", relative.front()}, relative).ok());
}

}  // namespace
}  // namespace qdrc
