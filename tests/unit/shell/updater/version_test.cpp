/*
 * Checks how the updater reads, orders and judges versions. The first tests cover parsing,
 * printing back and precedence; the later ones build on parsing to compare a package's signed
 * comment with the offered version, the platform and the running version. The remaining checks
 * concern error texts, which must stay short and must not split a character when they quote long
 * input.
 */
#include "base/program/version.hpp"

#include "base/text/text.hpp"
#include "shell/updater/updater.hpp"

#include <gtest/gtest.h>

namespace qdrc::updater {
namespace {

TEST(UpdaterVersion, ReadsReleasesPreReleasesAndALeadingV) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // A leading v is dropped in printing, while pre-release and build parts come back unchanged.
  // Leading zeros are fine in build metadata ("+001"), and the last case is the largest number
  // that fits in 64 bits.
  for (const Case& c : {Case{"1.1.0", "1.1.0"}, Case{"v2.0.10", "2.0.10"},
                        Case{"1.2.3-rc.1+build.7", "1.2.3-rc.1+build.7"},
                        Case{"0.0.0-alpha-x.0", "0.0.0-alpha-x.0"}, Case{"1.0.0+001", "1.0.0+001"},
                        Case{"18446744073709551615.0.0", "18446744073709551615.0.0"}}) {
    auto v = parse_version(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(to_string(*v), c.canonical);
  }
}

TEST(UpdaterVersion, RefusesWhatIsNotASemanticVersion) {
  // Leading zeros are refused in the three numbers and in a numeric pre-release part ("-01"). One
  // lower-case v may lead, but not V or vv, and spaces are not trimmed. The long number is one
  // above the 64-bit maximum and must be refused rather than wrap to 0.
  for (const char* text : {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", "V1.2.3", "vv1.2.3", " 1.2.3",
                           "1.2.3 ", "18446744073709551616.0.0", "-1.2.3", "1.2.x"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v) << text;
    // These texts are short enough to be quoted whole; for the empty one the message has two
    // backquotes side by side.
    EXPECT_EQ(app_error_message(v.error()).rfind(std::string("invalid version `") + text + "`", 0),
              0u)
        << app_error_message(v.error());
  }
}

TEST(UpdaterVersion, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
                         "10.0.0"};
  // Neighbours are compared in both directions. Numeric parts must compare as numbers: beta.2
  // comes before beta.11, though as text "11" would come first. They also rank below words, so
  // alpha.1 comes before alpha.beta.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto a = *parse_version(chain[i]);
    const auto b = *parse_version(chain[i + 1]);
    EXPECT_LT(compare_versions(a, b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare_versions(b, a), 0) << chain[i + 1] << " > " << chain[i];
  }
  // Build metadata has no weight in precedence, so a difference in it alone compares as equal.
  EXPECT_EQ(compare_versions(*parse_version("v1.1.0+abc"), *parse_version("1.1.0")), 0);
}

}  // namespace
}  // namespace qdrc::updater

namespace qdrc::updater {
namespace {

// The trusted comment the release script signs, against the offer and the running version.
TEST(UpdaterSignedRelease, MustNameTheOfferedNewerReleaseForThisPlatform) {
  const Version running = *parse_version("1.1.0");
  struct Case {
    const char* comment;
    const char* offered;
    const char* why;  // empty: accepted
  };
  // The signed version must equal the offer including its build part, so 1.2.0+b.7 is refused for
  // an offer of 1.2.0 although the two have equal precedence. It must also be strictly newer than
  // 1.1.0. The row offering 9.9.9 breaks both rules and expects the mismatch to be the one
  // reported.
  const Case cases[] = {
      {"quillbrook-drc 1.2.0 linux-x86_64", "1.2.0", ""},
      {"quillbrook-drc 1.2.0 linux-x86_64", "v1.2.0", ""},
      {"quillbrook-drc 1.2.0-rc.1+b.7 linux-x86_64", "1.2.0-rc.1+b.7", ""},
      {"quillbrook-drc 1.0.0 linux-x86_64", "9.9.9", "signed as version 1.0.0, but the update"},
      {"quillbrook-drc 1.2.0+b.7 linux-x86_64", "1.2.0", "signed as version 1.2.0+b.7"},
      {"quillbrook-drc 1.2.0 linux-aarch64", "1.2.0", "signed for linux-aarch64"},
      {"quillbrook-drc 1.0.0 linux-x86_64", "1.0.0", "not newer than the running 1.1.0"},
      {"quillbrook-drc 1.1.0 linux-x86_64", "1.1.0", "not newer than the running 1.1.0"},
      {"timestamp:1765000000\tfile:update.tar.gz", "1.2.0", "does not name a release"},
      {"other-program 1.2.0 linux-x86_64", "1.2.0", "does not name a release"},
      {"quillbrook-drc 1.2 linux-x86_64", "1.2.0", "does not name a release"},
      {"", "1.2.0", "does not name a release"},
  };
  for (const Case& c : cases) {
    const Status status =
        check_signed_release(c.comment, *parse_version(c.offered), "linux-x86_64", running);
    // An accepted status has no error to read, so the row ends here.
    if (c.why[0] == '\0') {
      EXPECT_TRUE(status) << c.comment;
      continue;
    }
    ASSERT_FALSE(status) << c.comment;
    const std::string message = app_error_message(status.error());
    EXPECT_EQ(message.rfind("The update package is not acceptable: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
}

// A signer's comment of any length gives a message of a readable size: what it quotes is cut.
TEST(UpdaterSignedRelease, LongCommentsAreQuotedCut) {
  const Version running = *parse_version("1.1.0");
  const std::string long_text(100000, 'x');
  struct Case {
    std::string comment;
    std::string offered;
    const char* why;
  };
  // The long text takes a different place in each row: the whole comment, the platform, the signed
  // version and the offered version. Every quoted value therefore has to be cut.
  const Case cases[] = {
      {long_text, "1.2.0", "does not name a release"},
      {"quillbrook-drc 1.2.0 " + long_text, "1.2.0", "signed for xxx"},
      {"quillbrook-drc 1.2.0-" + long_text + " linux-x86_64", "1.2.0",
       "signed as version 1.2.0-xx"},
      {"quillbrook-drc 1.2.0 linux-x86_64", "1.3.0-" + long_text, "signed as version 1.2.0, but"},
  };
  for (const Case& c : cases) {
    const Status status =
        check_signed_release(c.comment, *parse_version(c.offered), "linux-x86_64", running);
    ASSERT_FALSE(status);
    const std::string message = app_error_message(status.error());
    // size() counts bytes, so the limit is on bytes, not on characters.
    EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
    EXPECT_NE(message.find(c.why), std::string::npos) << message.substr(0, 400);
    // The ellipsis shows that the quote was shortened rather than left out.
    EXPECT_NE(message.find("…"), std::string::npos) << message.substr(0, 400);
  }
  // An invalid version from the feed is quoted cut as well.
  const auto bad = parse_version("1.2.0-" + long_text + "!");
  // The closing "!" is what makes this invalid; the same run of x is a valid pre-release in the
  // rows above.
  ASSERT_FALSE(bad);
  EXPECT_LT(app_error_message(bad.error()).size(), 400u);
}

TEST(UpdaterQuotedExcerpt, CutsAtACharacterBoundary) {
  EXPECT_EQ(quoted_excerpt("short"), "short");
  EXPECT_EQ(quoted_excerpt(std::string(80, 'a')), std::string(80, 'a'));
  // The default limit is 80 bytes of the quoted text, and the ellipsis comes on top of it: 80 pass
  // unchanged, 81 are cut.
  EXPECT_EQ(quoted_excerpt(std::string(81, 'a')), std::string(80, 'a') + "…");
  // "é" is two bytes; a cut inside it keeps the character out whole.
  EXPECT_EQ(quoted_excerpt("abé", 3), "ab…");
  // Five bytes with a limit of four: the cut falls right after the two-byte character, so it
  // stays.
  EXPECT_EQ(quoted_excerpt("abéd", 4), "abé…");
}

}  // namespace
}  // namespace qdrc::updater
