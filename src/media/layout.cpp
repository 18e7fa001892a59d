/*
 * Decides which channel layout text may go on to a filter graph, and which layout stands in for a
 * bare channel count. Text is trimmed, bounded in length and checked character by character before
 * it is lower-cased; it then has to match a table of names or parse as a numeric shape. Counts are
 * answered from a separate table whose names skip those text checks.
 */
#include "media/layout.hpp"

#include <array>

#include "base/text/text.hpp"

namespace qdrc {

namespace {

// Applied after trimming; the longest name in the table below, "7.1(wide-side)", takes 14.
constexpr std::size_t kMaxLayoutBytes = 32;

// Entries must be lower case, since they are compared with lowered text. Those that start with a
// digit would also pass has_numeric_shape; words such as "quad" pass only through this table.
constexpr std::array<std::string_view, 21> kKnownLayouts = {
    "2.1",       "3.0",       "4.0",       "5.0",       "5.1",       "6.0",       "6.1",
    "7.0",       "7.1",       "mono",      "quad",      "stereo",    "downmix",   "surround",
    "5.0(side)", "5.1(side)", "7.0(side)", "7.1(wide)", "hexagonal", "octagonal", "7.1(wide-side)",
};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_layout_char(char c) {
  return is_ascii_alnum(c) || c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
}

// Digits and single dots, neither first nor last: "5.1", "22.2", "5.1.2".
bool is_numeric_base(std::string_view base) {
  if (base.empty() || base.front() == '.' || base.back() == '.') return false;
  if (base.find("..") != std::string_view::npos) return false;
  for (char c : base) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// In "6.1(back)" the parenthesis is at index 3 of 9 characters, so the suffix is the 4 characters
// from index 4, "back". A second pair of parentheses would land in the suffix and be refused
// there.
bool has_numeric_shape(std::string_view text) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos) return is_numeric_base(text);
  if (text.back() != ')' || open + 1 == text.size()) return false;
  std::string_view base = text.substr(0, open);
  if (base.empty() || !is_numeric_base(base)) return false;
  return is_layout_suffix(text.substr(open + 1, text.size() - open - 2));
}

struct GuessedLayout {
  std::uint32_t channels;
  std::string_view layout;
};

// FFmpeg 5.1's av_channel_layout_default: the first entry of its layout table per count.
constexpr GuessedLayout kGuessedLayouts[] = {
    {1, "mono"},  {2, "stereo"}, {3, "2.1"},
    {4, "4.0"},   {5, "5.0"},    {6, "5.1"},
    {7, "6.1"},   {8, "7.1"},    {16, "hexadecagonal"},
    {24, "22.2"},
};

}  // namespace

std::optional<std::string_view> guessed_channel_layout(std::uint32_t channels) {
  for (const GuessedLayout& guess : kGuessedLayouts) {
    if (guess.channels == channels) return guess.layout;
  }
  return std::nullopt;
}

bool is_layout_suffix(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> normalize_channel_layout(std::optional<std::string_view> layout) {
  if (!layout) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*layout);
  if (trimmed.empty() || trimmed.size() > kMaxLayoutBytes) return std::nullopt;
  // Keeps quotes, commas, square brackets and non-ASCII bytes out before any comparison is made.
  for (char c : trimmed) {
    if (!is_layout_char(c)) return std::nullopt;
  }
  std::string lowered = ascii_to_lower(trimmed);
  for (std::string_view known : kKnownLayouts) {
    if (lowered == known) return lowered;
  }
  if (!has_numeric_shape(lowered)) return std::nullopt;
  return lowered;
}

}  // namespace qdrc
