/*
 * Walks the HTML once from front to back and collects the bodies of script elements that have no
 * src. inline_scripts looks for each "<", lets read_attributes find the end of a script's start
 * tag, and lets find_ci find its end tag. Positions are byte offsets, and npos means that the
 * markup broke off, which ends the walk with the scripts found so far.
 */
#include "inline_scripts.hpp"

#include <cctype>

namespace qdrc::embed {
namespace {

char lower(char c) {
  // tolower is undefined for negative values, which a plain char above 127 may have.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// `word` must be lower case, and `at` must not exceed text.size(), or the unsigned subtraction
// wraps.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (starts_with_ci(text, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a start tag from `at` (just after the tag name) to its ">"; returns the
// position after ">" (or npos) and whether a src attribute was present.
std::size_t read_attributes(std::string_view html, std::size_t at, bool& has_src) {
  has_src = false;
  while (at < html.size()) {
    while (at < html.size() && (is_space(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) return std::string_view::npos;
    if (html[at] == '>') return at + 1;
    const std::size_t name_start = at;
    while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    std::string name;
    for (std::size_t i = name_start; i < at; ++i) name.push_back(lower(html[i]));
    // The whole name is compared, so data-src does not count as src.
    if (name == "src") has_src = true;
    while (at < html.size() && is_space(html[at])) ++at;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_space(html[at])) ++at;
      // A quoted value is skipped as a whole, so a ">" inside it does not end the tag. An unquoted
      // one runs to a space or ">", which keeps the slash of src=/app.js in the value.
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const char quote = html[at];
        const std::size_t end = html.find(quote, at + 1);
        if (end == std::string_view::npos) return std::string_view::npos;
        at = end + 1;
      } else {
        while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t lt = html.find('<', at);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t after_name = lt + 7;
    // The character after the name must end it, so "<scripts>" is not taken for a script. The 7 is
    // the length of "<script".
    if (!starts_with_ci(html, lt, "<script") ||
        (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      at = lt + 1;
      continue;
    }
    bool has_src = false;
    const std::size_t body = read_attributes(html, after_name, has_src);
    if (body == std::string_view::npos) break;
    // Searching for the end tag alone makes any other "<" part of the body. In
    // "<script>a<b</script>" the body starts at 8 and the end tag at 11, giving "a<b".
    const std::size_t close = find_ci(html, body, "</script");
    if (close == std::string_view::npos) break;
    // A script with src is passed over too, so its content is not scanned as markup.
    if (!has_src) scripts.emplace_back(html.substr(body, close - body));
    at = close + 8;
  }
  return scripts;
}

}  // namespace qdrc::embed
