/*
 * Matches a text against a wildcard pattern in one loop that remembers only the last star.
 */
#include "shell/acl/wildcard.hpp"

namespace qdrc::shell::acl {

bool wildcard_matches(std::string_view pattern, std::string_view text, Wildcards wildcards) {
  const bool question_is_wild = wildcards == Wildcards::StarAndQuestion;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() &&
               (pattern[p] == text[t] || (question_is_wild && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes behind it: with "*ab" on
      // "aab", "b" fails at index 1, so the star takes the first "a".
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace qdrc::shell::acl
