// Semantic versions (major.minor.patch, optional pre-release and build parts): the one type in
// which the program's own version, the update feed's and the installed program's are read,
// compared and written.
//
// Pure functions, safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.hpp"

namespace qdrc {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-", in order; empty for a release.
  std::vector<std::string> pre_release = {};
  // Identifiers after "+"; they take no part in precedence.
  std::vector<std::string> build = {};

  // Equal: every part the same, build parts included.
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence, as compare_versions: two versions that differ only in their build parts are
  // equivalent, not equal.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
};

// Reads "1.2.3", "1.2.3-beta.1+exp.sha.5114f85" and the same with one leading "v" (feeds
// often write the tag name). Numeric parts have no leading zeros and fit 64 bits.
// Error: an Other error "invalid version `{text}`: {reason}".
Result<Version> parse_version(std::string_view text);

// Reads a release version alone, "MAJOR.MINOR.PATCH" (no "v", pre-release or build part), as
// the program's own version is written; the numbers as in parse_version.
// Error: an Other error "not a semantic version: {text}".
Result<Version> parse_release_version(std::string_view text);

// Precedence: <0, 0 or >0. A pre-release sorts before its release; build parts are ignored.
int compare_versions(const Version& a, const Version& b);

// The canonical text without "v": "1.2.3-rc.1+build.7".
std::string to_string(const Version& version);

}  // namespace qdrc
