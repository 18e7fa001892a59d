/*
 * Checks how the text of an update feed becomes an offer. read_feed takes the text, the running
 * version and a platform name, and has three outcomes: an error for a bad feed, success without a
 * value when there is nothing newer, and success with an offer. The tests therefore check the
 * outer result before the inner one. Most feeds come from a small builder that yields a valid
 * two-platform feed, while the faulty ones are spelled out so that each breaks a single rule.
 */
#include "shell/updater/feed.hpp"

#include <gtest/gtest.h>

namespace qdrc::updater {
namespace {

const Version kCurrent = *parse_version("1.1.0");

// "extra" is pasted between two fields, so it must be empty or end with a comma to keep the text
// valid JSON. The two platforms have different URLs and signatures, which lets a test see which
// entry was picked.
std::string feed(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version +
         R"(","notes":"Faster analysis","pub_date":"2026-12-01T10:00:00Z",)" + extra +
         R"("platforms":{"linux-x86_64":{"url":"https://example.test/q-x86_64.tar.gz","signature":"c2ln"},)"
         R"("linux-aarch64":{"url":"https://example.test/q-aarch64.tar.gz","signature":"c2ln2"}}})";
}

TEST(UpdaterFeed, ANewerVersionIsOfferedForThisPlatform) {
  // The platform asked for is the second in the feed, so taking simply the first entry would fail
  // the checks on URL and signature.
  auto offer = read_feed(feed("v1.2.0"), kCurrent, "linux-aarch64");
  ASSERT_TRUE(offer) << app_error_message(offer.error());
  ASSERT_TRUE(offer->has_value());
  // The first star unwraps the result, the second the optional inside it; both were asserted
  // above.
  const UpdateOffer& o = **offer;
  // The version is kept twice: as written in the feed, with its "v", and parsed, which prints
  // without it.
  EXPECT_EQ(o.version_text, "v1.2.0");
  EXPECT_EQ(to_string(o.version), "1.2.0");
  EXPECT_EQ(o.notes, "Faster analysis");
  EXPECT_EQ(o.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(o.url, "https://example.test/q-aarch64.tar.gz");
  EXPECT_EQ(o.signature, "c2ln2");
  EXPECT_EQ(o.raw.at("version"), "v1.2.0");
}

TEST(UpdaterFeed, TheSameOrAnOlderVersionIsNoUpdate) {
  // The pre-release 1.1.0-rc.1 ranks below 1.1.0, and the build text after "+" does not lift 0.9.0
  // above it.
  for (const char* version : {"1.1.0", "v1.1.0", "1.0.9", "1.1.0-rc.1", "0.9.0+zzz"}) {
    auto offer = read_feed(feed(version), kCurrent, "linux-x86_64");
    ASSERT_TRUE(offer) << version;
    // Having nothing newer is a success with an empty optional, not an error, so a caller can tell
    // it from a broken feed.
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

TEST(UpdaterFeed, NotesAndDateMayBeAbsent) {
  const std::string text =
      R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://a.test/p","signature":"s"}}})";
  auto offer = read_feed(text, kCurrent, "linux-x86_64");
  ASSERT_TRUE(offer && offer->has_value());
  EXPECT_FALSE((*offer)->notes);
  EXPECT_FALSE((*offer)->pub_date);
}

TEST(UpdaterFeed, ABadFeedIsRefusedWithWhatIsWrong) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Has neither a leading comma nor a closing brace, so each case puts it last and adds the "}"
  // itself.
  const std::string ok_platforms =
      R"("platforms":{"linux-x86_64":{"url":"https://a.test/p","signature":"s"}})";
  // Absent and wrongly typed fields get different messages, and a null signature counts as wrongly
  // typed, not as absent. The versions that parse are newer than kCurrent, so no case can end
  // early as "no update".
  const Case cases[] = {
      {"<html>not found</html>", "it is not JSON"},
      {"", "it is not JSON"},
      {"[1,2]", "it is not a JSON object"},
      {"{" + ok_platforms + "}", "missing field `version`"},
      {R"({"version":2,)" + ok_platforms + "}", "field `version` must be a text"},
      {R"({"version":"two",)" + ok_platforms + "}", "invalid version `two`"},
      {R"({"version":"2.0.0"})", "missing field `platforms`"},
      {R"({"version":"2.0.0","platforms":[]})", "field `platforms` must be an object"},
      {R"({"version":"2.0.0","notes":5,)" + ok_platforms + "}", "field `notes` must be a text"},
      {R"({"version":"2.0.0","pub_date":"yesterday",)" + ok_platforms + "}",
       "`pub_date` `yesterday` is not an RFC 3339 date and time"},
      {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://a.test/p","signature":"s"}}})",
       "no entry for platform `linux-x86_64`"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":"https://a.test/p"}})",
       "`platforms.linux-x86_64` must be an object"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "missing field `url` in `platforms.linux-x86_64`"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://a.test/p"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://a.test/p","signature":null}}})",
       "field `signature` in `platforms.linux-x86_64` must be a text"},
  };
  for (const Case& c : cases) {
    auto offer = read_feed(c.text, kCurrent, "linux-x86_64");
    ASSERT_FALSE(offer) << c.text;
    const std::string message = app_error_message(offer.error());
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(message.rfind("The update feed is invalid: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message << " / " << c.message;
  }
}

TEST(UpdaterFeed, LongTextsAreQuotedCutAndATooLargeNumberSaysSo) {
  const std::string ok_platforms =
      R"("platforms":{"linux-x86_64":{"url":"https://a.test/p","signature":"s"}})";
  // The feed comes from outside, so a refusal must not repeat a text of any length: 900000 digits
  // go in and fewer than 200 bytes come out, with the closing quote and the reason after the cut
  // still whole.
  const std::string long_date(900000, '7');
  auto offer =
      read_feed(R"({"version":"2.0.0","pub_date":")" + long_date + "\"," + ok_platforms + "}",
                kCurrent, "linux-x86_64");
  ASSERT_FALSE(offer);
  const std::string message = app_error_message(offer.error());
  EXPECT_LT(message.size(), 200u) << message.size();
  EXPECT_NE(message.find("` is not an RFC 3339 date and time"), std::string::npos) << message;

  // The bound is the largest 64-bit unsigned value. The second text exceeds it by exactly one, and
  // in the minor number, so the check is shown to cover more than the major one.
  for (const char* too_large : {"99999999999999999999.0.0", "1.18446744073709551616.0"}) {
    auto big = read_feed(R"({"version":")" + std::string(too_large) + "\"," + ok_platforms + "}",
                         kCurrent, "linux-x86_64");
    ASSERT_FALSE(big);
    EXPECT_EQ(app_error_message(big.error()),
              "The update feed is invalid: invalid version `" + std::string(too_large) +
                  "`: major, minor and patch must each be at most 18446744073709551615");
  }
  auto zeros = read_feed(R"({"version":"01.0.0",)" + ok_platforms + "}", kCurrent, "linux-x86_64");
  ASSERT_FALSE(zeros);
  EXPECT_NE(app_error_message(zeros.error()).find("without leading zeros"), std::string::npos);
}

// Builds a value nested "depth" levels: nested('[', 2) gives [[]] and nested('{', 2) gives
// {"a":{"a":0}}. Objects need the innermost 0, because a key without a value is not JSON, while an
// empty array is.
std::string nested(char open, std::size_t depth) {
  const char close = open == '[' ? ']' : '}';
  const std::string step = open == '[' ? "[" : R"({"a":)";
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += step;
  if (open == '{') text += "0";
  return text + std::string(depth, close);
}

TEST(UpdaterFeed, AFeedNestedTooDeeplyIsRefusedAndAModestOneIsOffered) {
  struct Case {
    char open;
    std::size_t depth;
    bool offered;
  };
  // The feed's own fields sit two levels down; an extra field of 100 levels is still fine.
  const Case cases[] = {{'[', 100, true},
                        {'{', 100, true},
                        {'[', 25000, false},
                        {'{', 25000, false},
                        {'[', 200, false}};
  // The limit lies between the accepted 100 and the refused 200 levels; the 25000 ones show that
  // far deeper input ends in the same orderly error for arrays and objects alike.
  for (const Case& c : cases) {
    const std::string text = feed("1.2.0", R"("extra":)" + nested(c.open, c.depth) + ",");
    auto offer = read_feed(text, kCurrent, "linux-x86_64");
    if (c.offered) {
      ASSERT_TRUE(offer) << c.depth << ": " << app_error_message(offer.error());
      ASSERT_TRUE(offer->has_value());
      EXPECT_EQ((*offer)->raw.at("version"), "1.2.0");
      continue;
    }
    ASSERT_FALSE(offer) << c.open << c.depth;
    const std::string message = app_error_message(offer.error());
    // The comparison stops before the column number, which changes with the depth and the kind of
    // nesting. The line is 1 because the built feed has no line breaks.
    EXPECT_EQ(message.rfind("The update feed is invalid: it is nested too deeply (recursion "
                            "limit exceeded at line 1 column ",
                            0),
              0u)
        << message;
  }
  // Read by the JSON readers, the feed may still begin with a byte-order mark, as before.
  auto offer = read_feed("\xEF\xBB\xBF" + feed("1.2.0"), kCurrent, "linux-x86_64");
  ASSERT_TRUE(offer) << app_error_message(offer.error());
  EXPECT_TRUE(offer->has_value());
}

TEST(UpdaterFeed, RecognisesRfc3339DateTimes) {
  // Accepted variants: lower-case or blank separators, a leap second, a fraction of a second, a
  // numeric offset and 29 February in a leap year.
  for (const char* ok : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2026-12-01 10:00:00Z",
                         "2024-02-29T23:59:60.123456+05:30", "1999-01-01T00:00:00-00:00"}) {
    EXPECT_TRUE(is_rfc3339_date_time(ok)) << ok;
  }
  // Each text breaks one thing: no time, no offset, 29 February in the common year 2023, month 13
  // or 0, hour 24, minute 60, a dot without digits, an offset without its colon, or text after the
  // end.
  for (const char* bad :
       {"2026-12-01", "2026-12-01T10:00:00", "2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0530",
        "2026-12-01T10:00:00Zjunk", "2026-12-01T10:60:00Z", "2026-00-10T10:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace qdrc::updater
