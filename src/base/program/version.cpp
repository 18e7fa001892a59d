/*
 * Reads, orders and writes semantic versions. parse_version cuts the text from the back, build
 * part first, then pre-release, and checks the three numbers last; parse_release_version filters
 * the characters and then relies on it. The ordering operator goes through compare_versions, which
 * compares numbers first and pre-release identifiers only on a tie. Identifiers stay as text
 * throughout, so to_string can write them back unchanged.
 */
#include "base/program/version.hpp"

#include <algorithm>
#include <charconv>

#include "base/text/text.hpp"

namespace qdrc {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers depend on this to reject doubled or trailing dots. The parts are views into the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A numeric part: digits without a leading zero that fit 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // 18446744073709551616 passes the digit check but is one too large for 64 bits, so from_chars
  // reports it here.
  return ec == std::errc() && end == text.data() + text.size();
}

// Identifiers of the pre-release or build part; numeric pre-release identifiers may not have a
// leading zero (build identifiers may).
bool read_identifiers(std::string_view text, bool pre_release, std::vector<std::string>& out) {
  for (std::string_view id : split(text, '.')) {
    // This also rejects a bare "1.2.3-" or "1.2.3+", whose part splits into one empty identifier.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    out.emplace_back(id);
  }
  return true;
}

AppError invalid(std::string_view text, std::string_view reason) {
  return AppError::other("invalid version `" + quoted_excerpt(text) + "`: " + std::string(reason));
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length sort as text just as they do as numbers, so nothing is
    // converted and identifiers of any length compare without overflow.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  // Plain byte order, so capitals come before small letters: "Beta" sorts before "alpha".
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  Version version;
  // The plus must be looked for before the dash, since a build part may hold dashes: in
  // "1.2.3+a-b" the dash is not the start of a pre-release.
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!read_identifiers(rest.substr(plus + 1), false, version.build)) {
      return invalid(text, "bad build metadata");
    }
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.2.3-x-y" has the
  // single identifier "x-y".
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (!read_identifiers(rest.substr(dash + 1), true, version.pre_release)) {
      return invalid(text, "bad pre-release part");
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return invalid(text, "expected major.minor.patch");
  if (!read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
      !read_number(core[2], version.patch)) {
    // Digits without a leading zero fail only by being too large for 64 bits.
    const bool too_large = std::all_of(core.begin(), core.end(), [](std::string_view part) {
      return is_digits(part) && (part.size() == 1 || part[0] != '0');
    });
    return invalid(text, too_large
                             ? "major, minor and patch must each be at most "
                               "18446744073709551615"
                             : "major, minor and patch must be numbers without leading zeros");
  }
  return version;
}

Result<Version> parse_release_version(std::string_view text) {
  // Digits and dots only: of those, parse_version accepts major.minor.patch alone.
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  // An empty text counts as plain too, and parse_version then refuses it for lacking three parts.
  // Its own error is dropped, so each failure gives the message below.
  if (plain) {
    if (auto version = parse_version(text)) return version;
  }
  return AppError::other("not a semantic version: " + std::string(text));
}

int compare_versions(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false sorts before true, so the side with an empty list, the release, is the greater; two
    // releases compare as 0.
    return three_way(a.pre_release.empty(), b.pre_release.empty());  // release > pre-release
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c;
  }
  // When the shared identifiers are all equal, the longer list is greater: 1.0.0-alpha comes
  // before 1.0.0-alpha.1.
  return three_way(a.pre_release.size(), b.pre_release.size());
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  const int c = compare_versions(a, b);
  // The ordering is weak because versions that differ only in build parts are equivalent here yet
  // unequal under ==.
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

std::string to_string(const Version& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  auto join = [&text](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The lead goes before the first identifier and dots before the rest; an empty list adds
      // nothing, not even the lead.
      text += i == 0 ? lead : '.';
      text += ids[i];
    }
  };
  join('-', version.pre_release);
  join('+', version.build);
  return text;
}

}  // namespace qdrc
