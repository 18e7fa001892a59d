// Semantic versions (major.minor.patch, optional pre-release and build parts) as the update feed
// and the program's own version carry them, and their precedence.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace qdrc::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-", in order; empty for a release.
  std::vector<std::string> pre_release;
  // Identifiers after "+"; they take no part in precedence.
  std::vector<std::string> build;
};

// Reads "1.2.3", "1.2.3-beta.1+exp.sha.5114f85" and the same with one leading "v" (feeds
// often write the tag name). Numeric parts have no leading zeros and fit 64 bits.
// Error: an Other error "invalid version `{text}`: {reason}".
Result<Version> parse_version(std::string_view text);

// Precedence: <0, 0 or >0. A pre-release sorts before its release; build parts are ignored.
int compare_versions(const Version& a, const Version& b);

// The canonical text without "v": "1.2.3-rc.1+build.7".
std::string to_string(const Version& version);

// A text from outside (a feed's field, a signature's comment) as an error message quotes it:
// whole up to `max_bytes`, else its first bytes up to a character boundary and "…", so that a
// hostile text of any length gives a message of a readable size.
std::string quoted_excerpt(std::string_view text, std::size_t max_bytes = 80);

}  // namespace qdrc::updater
