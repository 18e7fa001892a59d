/*
 * Checks the text helpers against literal inputs: lowercasing by Unicode and by ASCII rules,
 * recognising, trimming and splitting on white space, and reading decimal numbers. The tests share
 * no state, so they can run in any order. Ill-formed UTF-8 is fed to lowering, trimming and
 * splitting alike, to show that a stray byte neither stops the work nor counts as white space. The
 * number reader answers with an optional: refused text gives an empty one, while a number too
 * large or too small for a double still gives a value.
 */
#include "base/text/text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(UnicodeToLower, LowersEveryCasedLetter) {
  EXPECT_EQ(unicode_to_lower("GENTLE"), "gentle");
  EXPECT_EQ(unicode_to_lower("Balanced"), "balanced");
  EXPECT_EQ(unicode_to_lower("ÀÉÎÕÜ"), "àéîõü");
  // Lowercasing maps the capital sharp s to the single letter ß; the two letters "ss" would be the
  // result of case folding.
  EXPECT_EQ(unicode_to_lower("ẞ"), "ß");
  EXPECT_EQ(unicode_to_lower("ΑΒΓ"), "αβγ");
  EXPECT_EQ(unicode_to_lower("КИНО"), "кино");
  EXPECT_EQ(unicode_to_lower("ＳＴＥＲＥＯ"), "ｓｔｅｒｅｏ");  // full-width letters
  EXPECT_EQ(unicode_to_lower(""), "");
}

TEST(UnicodeToLower, UsesFullMappingsAndContext) {
  // Dotted capital I becomes two characters in the root locale.
  EXPECT_EQ(unicode_to_lower("İ"), "i\u0307");
  // A capital sigma at the end of a word takes the final form.
  EXPECT_EQ(unicode_to_lower("ΟΔΟΣ"), "οδος");
  // Both forms occur in each word: the opening sigma becomes σ and the closing one ς, whether a
  // space or the end of the text follows.
  EXPECT_EQ(unicode_to_lower("ΣΑΣ ΣΑΣ"), "σας σας");
  // Not Turkish rules: plain I lowers to i.
  EXPECT_EQ(unicode_to_lower("STRONG"), "strong");
}

TEST(UnicodeToLower, KeepsNonLettersAndIllFormedBytes) {
  EXPECT_EQ(unicode_to_lower("5.1(Side) -20dB"), "5.1(side) -20db");
  // The literal is split because a hex escape takes in all hex digits after it: "\xffB" would be
  // one oversized escape, not a byte and a letter.
  const std::string ill_formed =
      "A\xff"
      "B";
  std::string lowered = unicode_to_lower(ill_formed);
  // Just the two ends are compared, so the test leaves open what becomes of the bad byte between
  // them.
  EXPECT_EQ(lowered.front(), 'a');
  EXPECT_EQ(lowered.back(), 'b');
}

TEST(AsciiToLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_to_lower("HTTPS://ÀB"), "https://Àb");
}

TEST(UnicodeWhitespace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\f', U'\v', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
  // 0x110000 is one past the last Unicode code point, 0x10FFFF; it is cast from a number because
  // no character literal can name it.
  for (char32_t c : {U'a', U'0', U'\u200B' /* zero-width space */, U'\uFEFF', U'\0',
                     static_cast<char32_t>(0x110000)}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
}

TEST(TrimUnicodeWhitespace, TrimsBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace("  a b  "), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\t\n\r\f a\u00A0"), "a");
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u2028x\u2029\u205F"), "x");
  EXPECT_EQ(trim_unicode_whitespace(" \u00A0 "), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
  EXPECT_EQ(trim_unicode_whitespace("\u200Bx"), "\u200Bx");
  // An ill-formed sequence is not white space, and a lone lead byte stops the trim.
  EXPECT_EQ(trim_unicode_whitespace(" \xc2"), "\xc2");
  // U+00A0 is the two bytes C2 A0 in UTF-8, so a lone A0 is ill-formed. It stops the trim at the
  // front, which also keeps the space behind it.
  EXPECT_EQ(trim_unicode_whitespace("\xa0 x"), "\xa0 x");
}

TEST(SplitUnicodeWhitespace, GivesTheRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace("  -12.5 dB\u3000next  "), (V{"-12.5", "dB", "next"}));
  EXPECT_EQ(split_unicode_whitespace("one"), (V{"one"}));
  EXPECT_EQ(split_unicode_whitespace(" \t\r\n"), V{});
  EXPECT_EQ(split_unicode_whitespace(""), V{});
  EXPECT_EQ(split_unicode_whitespace("a\xff b"), (V{"a\xff", "b"}));
}

TEST(ParseDecimalFloat, ReadsTheDecimalGrammar) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"0.1", 0.1},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"007", 7.0},
      {"-0", -0.0},
      {"123.456", 123.456},
      {"-23.5", -23.5},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : cases) {
    std::optional<double> value = parse_decimal_float(c.text);
    // Stops the test on an empty optional, which the next line would otherwise dereference.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // -0.0 equals 0.0, so the loop above cannot see a lost sign.
  EXPECT_TRUE(std::signbit(*parse_decimal_float("-0")));
}

TEST(ParseDecimalFloat, ReadsSpecialWordsInAnyCase) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(parse_decimal_float("inf"), inf);
  EXPECT_EQ(parse_decimal_float("+INF"), inf);
  EXPECT_EQ(parse_decimal_float("-Infinity"), -inf);
  EXPECT_TRUE(std::isnan(*parse_decimal_float("NaN")));
  EXPECT_TRUE(std::isnan(*parse_decimal_float("-nan")));
}

TEST(ParseDecimalFloat, SaturatesOutOfRangeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(parse_decimal_float("1e400"), inf);
  EXPECT_EQ(parse_decimal_float("-1e400"), -inf);
  // The exponent 301 alone is in range; the digits lift the value to about 1.2e309, past the
  // largest double of about 1.8e308.
  EXPECT_EQ(parse_decimal_float("123456789e301"), inf);
  EXPECT_EQ(parse_decimal_float("1e-400"), 0.0);
  // This is 1e-326, less than half the smallest subnormal 4.9e-324, so it rounds to zero.
  EXPECT_EQ(parse_decimal_float("0.000001e-320"), 0.0);
  // The exponent itself is too large for a 64-bit integer, yet the text is still a valid number.
  EXPECT_EQ(parse_decimal_float("1e99999999999999999999"), inf);
  std::optional<double> tiny = parse_decimal_float("-1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_TRUE(std::signbit(*tiny));
}

TEST(ParseDecimalFloat, RejectsEverythingElse) {
  for (const char* text :
       {"",     "+",     "-",     ".",   "+.",  "e3",     ".e3",   "1e",      "1e+",  "1e-",
        "0x10", "0x1p3", " 1",    "1 ",  "\t1", "nan(1)", "infin", "infinit", "1..2", "1.2.3",
        "--1",  "+-1",   "1_000", "1,5", "12x", "N/A",    "dB",    "1e3.5",   "in f", "∞"}) {
    // The whole text has to match: "infin" starts with a valid word and "12x" with a valid number,
    // and both are refused.
    EXPECT_FALSE(parse_decimal_float(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace qdrc
