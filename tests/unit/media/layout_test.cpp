/*
 * Checks the function that turns a channel layout text into one agreed spelling or rejects it, and
 * the helper that judges the part in brackets. Input is trimmed, lowered and then accepted as a
 * known name or a numeric shape; whatever fails yields no value instead of a partly cleaned text.
 * The rejected samples include filter graph punctuation such as ";" and "[", so an accepted layout
 * cannot bring those into a graph.
 */
#include "media/layout.hpp"

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(NormalizeChannelLayout, AcceptsKnownNamesAndNumericShapes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A numeric shape is digits, further digits after single dots, then perhaps one suffix in
  // brackets. Trimming also removes the no-break space and the ideographic space, not just ASCII
  // blanks.
  const Case cases[] = {
      {" 5.1(Side) ", "5.1(side)"},
      {"STEREO", "stereo"},
      {"mono", "mono"},
      {"7.1(wide-side)", "7.1(wide-side)"},
      {"Hexagonal", "hexagonal"},
      {"downmix", "downmix"},
      {"22.2", "22.2"},
      {"5.1.2", "5.1.2"},
      {"6.1(back)", "6.1(back)"},
      {"\t\n7.1\u00A0\u3000", "7.1"},
      {"12345678901234567890123456789012", "12345678901234567890123456789012"},
      {"0", "0"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> result = normalize_channel_layout(std::string(c.input));
    // ASSERT stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(result.has_value()) << c.input;
    EXPECT_EQ(*result, c.expected) << c.input;
    // Normalising again changes nothing.
    EXPECT_EQ(normalize_channel_layout(*result), result) << c.input;
  }
}

TEST(NormalizeChannelLayout, RejectsEverythingElse) {
  // Near misses, mostly one step from a valid form: an empty suffix, a digit in it, text after the
  // bracket, a space before it, or 33 digits where 32 pass.
  for (const char* input : {"hexadecagonal",
                            "unknown",
                            "5_1",
                            "L+R",
                            "5..1",
                            ".5",
                            "5.",
                            "(side)",
                            "5.1()",
                            "5.1(side",
                            "5.1(side2)",
                            "5.1(top)(x)",
                            "5.1(Side)x",
                            "",
                            "   ",
                            "\u3000",
                            "123456789012345678901234567890123",
                            "5.1 (side)",
                            "5.1;anull",
                            "stereo[a]",
                            "5.1(ß)",
                            "7.1(wide_side)",
                            "a.1",
                            "5-1",
                            "(5.1)",
                            "5.1)",
                            "5.1(-)x"}) {
    EXPECT_EQ(normalize_channel_layout(std::string(input)), std::nullopt) << input;
  }
  EXPECT_EQ(normalize_channel_layout(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_channel_layout(std::optional<std::string>{}), std::nullopt);
}

TEST(NormalizeChannelLayout, CountsBytesAfterTrimming) {
  // 32 digits with white space around them pass; the limit applies to the trimmed text.
  std::string digits(32, '1');
  // The raw input is 2 + 32 + 3 = 37 bytes, as the ideographic space takes three in UTF-8, yet it
  // passes.
  EXPECT_EQ(normalize_channel_layout("  " + digits + "\u3000"), digits);
  EXPECT_EQ(normalize_channel_layout(digits + "1"), std::nullopt);
}

TEST(IsLayoutSuffix, AcceptsLowerCaseLettersAndHyphens) {
  EXPECT_FALSE(is_layout_suffix(""));
  EXPECT_TRUE(is_layout_suffix("wide-side"));
  // A lone hyphen passes: the check looks at which characters occur, not at whether they form a
  // word.
  EXPECT_TRUE(is_layout_suffix("-"));
  EXPECT_TRUE(is_layout_suffix("back"));
  EXPECT_FALSE(is_layout_suffix("Side"));
  EXPECT_FALSE(is_layout_suffix("side2"));
  EXPECT_FALSE(is_layout_suffix("side side"));
}

}  // namespace
}  // namespace qdrc
