/*
 * Finds font family lists in CSS text and writes an overriding rule for those that name a missing
 * family. each_custom_property scans the text once and hands views of name and value to
 * font_stacks_in, which parses them with family_list and copies what it keeps.
 * installed_font_stacks_rule then filters the parsed stacks through the caller's check. A value
 * the small parser cannot read in full is given up as a whole, so a stack is never rewritten from
 * a partial reading.
 */
#include "shell/fonts/font_stacks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace qdrc::shell {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be negative
// there and fail the comparison.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The name is only a first filter: "--font-weight-bold: 700" passes here and is turned down later,
// because 700 is no family name.
bool is_stack_property(std::string_view name) {
  return name.starts_with("--font-") || name.ends_with("font-family");
}

// An unquoted family: one or more identifiers separated by white space ("Segoe UI").
std::optional<FontFamily> keyword_family(std::string_view item) {
  // Each run of white space becomes one space, so "Segoe   UI" and "Segoe UI" compare equal later.
  std::string name;
  bool at_word_start = true;
  for (char c : item) {
    if (is_space(c)) {
      if (!at_word_start) name += ' ';
      at_word_start = true;
      continue;
    }
    // This turns down var(...), "!important" and anything else with punctuation.
    if (!is_name_char(c)) return std::nullopt;
    // An identifier starts with a letter, "_", a non-ASCII character, or "-" and one of those.
    if (at_word_start && c >= '0' && c <= '9') return std::nullopt;
    name += c;
    at_word_start = false;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // An empty item, as between the commas of "a,,b", ends here and makes the whole list invalid.
  if (name.empty()) return std::nullopt;
  return FontFamily{std::move(name), false};
}

std::optional<FontFamily> quoted_family(std::string_view item) {
  // The size check stops a lone quote from counting as both its opening and closing mark. Text
  // after the closing quote fails the comparison of the two ends.
  if (item.size() < 2 || item.back() != item.front()) return std::nullopt;
  std::string_view name = item.substr(1, item.size() - 2);
  // Escapes and the other quote would need CSS's string rules; our style sheets have neither.
  if (name.empty() || name.find_first_of("\\\"'\n") != std::string_view::npos) return std::nullopt;
  return FontFamily{std::string(name), true};
}

// A value such as `"Segoe UI", system-ui, sans-serif`; nothing when it is not a plain list.
std::optional<std::vector<FontFamily>> family_list(std::string_view value) {
  std::vector<FontFamily> families;
  std::size_t start = 0;
  char quote = 0;
  // The loop runs one step past the end, where a made-up comma closes the last item. In `"A, B",
  // serif` the comma at 3 is inside quotes and skipped, the one at 6 ends the first item, and the
  // made-up one at 13 ends " serif", which is then trimmed.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != ',') continue;
    const std::string_view item = trim(value.substr(start, i - start));
    start = i + 1;
    auto family = !item.empty() && (item.front() == '"' || item.front() == '\'')
                      ? quoted_family(item)
                      : keyword_family(item);
    if (!family) return std::nullopt;
    families.push_back(std::move(*family));
  }
  // An open quote also swallows the made-up comma, so an unterminated string is detected only
  // here.
  if (quote != 0 || families.empty()) return std::nullopt;
  return families;
}

// Walks the declarations of custom properties, outside strings and comments.
template <typename Visit>
void each_custom_property(std::string_view css, Visit visit) {
  std::size_t i = 0;
  // Starting with '{' lets a declaration stand at the very beginning of the text. Comments leave
  // this value alone, so a property directly after one is still recognised.
  char previous = '{';  // the last significant character outside strings and comments
  while (i < css.size()) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t end = css.find(c, i + 1);
      i = end == std::string_view::npos ? css.size() : end + 1;
      previous = c;
      continue;
    }
    // Only a "--" right after '{' or ';' declares something; in "color:var(--font-sans)" the
    // previous character is '(' and the name is passed over as a use.
    const bool declaration_start = previous == '{' || previous == ';';
    if (!(declaration_start && c == '-' && css.substr(i, 2) == "--")) {
      if (!is_space(c)) previous = c;
      ++i;
      continue;
    }
    std::size_t name_end = i + 2;
    while (name_end < css.size() && is_name_char(css[name_end])) ++name_end;
    const std::string_view name = css.substr(i, name_end - i);
    std::size_t colon = name_end;
    while (colon < css.size() && is_space(css[colon])) ++colon;
    // A name without a colon is no declaration; scanning resumes behind it, with a previous
    // character that cannot start one.
    if (colon >= css.size() || css[colon] != ':') {
      previous = '-';
      i = name_end;
      continue;
    }
    // The value ends at the first ";" or "}" outside strings and brackets.
    std::size_t end = colon + 1;
    char quote = 0;
    int depth = 0;
    for (; end < css.size(); ++end) {
      const char v = css[end];
      if (quote != 0) {
        if (v == quote) quote = 0;
      } else if (v == '"' || v == '\'') {
        quote = v;
      } else if (v == '(' || v == '[') {
        // Inside brackets a ';' belongs to the value, as in an unquoted url(data:...;base64,...).
        ++depth;
      } else if ((v == ')' || v == ']') && depth > 0) {
        --depth;
      } else if (depth == 0 && (v == ';' || v == '}')) {
        break;
      }
    }
    visit(name, css.substr(colon + 1, end - colon - 1));
    // The terminator is consumed but remembered: after ';' another declaration may follow at once,
    // after '}' it may not.
    previous = end < css.size() ? css[end] : ';';
    i = end < css.size() ? end + 1 : end;
  }
}

// Double quotes fit even a name first written in single ones, because quoted_family admits no
// quote or backslash inside it.
std::string written(const FontFamily& family) {
  return family.quoted ? "\"" + family.name + "\"" : family.name;
}

}  // namespace

std::vector<FontStack> font_stacks_in(std::string_view css) {
  std::vector<FontStack> stacks;
  // Names stay here for the whole scan, so a later valid or matching declaration cannot bring a
  // property back.
  std::set<std::string, std::less<>> ambiguous;  // declared twice differently, or not a list
  each_custom_property(css, [&](std::string_view name, std::string_view value) {
    if (!is_stack_property(name)) return;
    auto families = family_list(trim(value));
    auto known = std::find_if(stacks.begin(), stacks.end(),
                              [&](const FontStack& s) { return s.property == name; });
    if (known != stacks.end()) {
      // Parsed lists are compared, so spacing makes no difference, but a quoted and an unquoted
      // spelling of one name count as different.
      if (!families || *families != known->families) ambiguous.emplace(name);
      return;
    }
    if (ambiguous.contains(name)) return;
    if (!families) {
      ambiguous.emplace(name);
      return;
    }
    stacks.push_back(FontStack{std::string(name), std::move(*families)});
  });
  std::erase_if(stacks, [&](const FontStack& s) { return ambiguous.contains(s.property); });
  return stacks;
}

bool is_generic_family(const FontFamily& family) {
  static constexpr std::array<std::string_view, 5> kGeneric = {"serif", "sans-serif", "monospace",
                                                               "cursive", "fantasy"};
  // In quotes, "serif" asks for a family of that name and not for the generic one.
  if (family.quoted) return false;
  return std::find(kGeneric.begin(), kGeneric.end(), family.name) != kGeneric.end();
}

std::string installed_font_stacks_rule(const std::vector<FontStack>& stacks,
                                       const FamilyCheck& installed) {
  std::string declarations;
  for (const auto& stack : stacks) {
    // The pointers refer into `stacks`, which outlives them, and keep the order of preference.
    std::vector<const FontFamily*> kept;
    for (const auto& family : stack.families) {
      if (is_generic_family(family) || installed(family.name)) kept.push_back(&family);
    }
    // With nothing left there is no usable value, and with everything left the page's own
    // declaration already says the same.
    if (kept.empty() || kept.size() == stack.families.size()) continue;
    declarations += stack.property + ":";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) declarations += ",";
      declarations += written(*kept[i]);
    }
    // The mark lets this declaration win over the page's normal ones whatever their order or
    // specificity.
    declarations += "!important;";
  }
  if (declarations.empty()) return "";
  return ":root{" + declarations + "}";
}

}  // namespace qdrc::shell
