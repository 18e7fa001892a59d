/*
 * Checks the matcher that serves both URL patterns and label patterns by running each pair of
 * pattern and text through both modes, with the expected answer for each.
 */
#include "shell/acl/wildcard.hpp"

#include <gtest/gtest.h>

namespace qdrc::shell::acl {
namespace {

// The one difference between the two syntaxes is "?": one character in labels, itself in URLs.
TEST(Wildcard, QuestionMarkIsWildOnlyInLabels) {
  const struct {
    const char* pattern;
    const char* text;
    bool as_url;
    bool as_label;
  } cases[] = {
      {"https://x/?a=b", "https://x/?a=b", true, true},
      {"https://x/?a=b", "https://x/Za=b", false, true},
      {"https://*", "https://x/p?q#f", true, true},
      {"*", "", true, true},
      {"a*", "a", true, true},
      {"a*c", "abbbbc", true, true},
      {"a*c", "abbbbcd", false, false},
      {"**", "anything", true, true},
      {"", "", true, true},
      {"", "x", false, false},
      {"x", "", false, false},
  };
  // The pattern must cover the text to its end: "a*c" takes "abbbbc", but "abbbbcd" leaves a "d"
  // over. A star may also stand for nothing, as "a*" against "a" shows.
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.text, Wildcards::Star), c.as_url)
        << c.pattern << " " << c.text;
    EXPECT_EQ(wildcard_matches(c.pattern, c.text, Wildcards::StarAndQuestion), c.as_label)
        << c.pattern << " " << c.text;
  }
}

}  // namespace
}  // namespace qdrc::shell::acl
