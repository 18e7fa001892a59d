// The update feed: the JSON document at the update endpoint, and the choice of the update it
// offers to this program.
//
//   { "version": "1.2.0",                       semantic version, an optional leading "v"
//     "notes": "What changed",                  optional text
//     "pub_date": "2026-12-01T10:00:00Z",       optional RFC 3339 date-time
//     "platforms": {
//       "linux-x86_64":  { "url": "https://...tar.gz", "signature": "<base64 of .minisig>" },
//       "linux-aarch64": { ... } } }
//
// Pure functions, safe from any thread. Every rejection is an Other error whose text names
// what is wrong, prefixed "The update feed is invalid: ".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"
#include "base/program/version.hpp"

namespace qdrc::updater {

// The feed's key of the platform this program was built for ("linux-x86_64", "linux-aarch64").
std::string_view current_platform();

// What the feed offers for one platform, with the feed's other texts.
struct UpdateOffer {
  Version version;
  std::string version_text;             // as the feed wrote it ("v" kept)
  std::optional<std::string> notes;     // the feed's "notes"
  std::optional<std::string> pub_date;  // the feed's "pub_date", checked to be RFC 3339
  std::string url;                      // the package's https URL
  std::string signature;                // base64 of the package's minisign signature file
  nlohmann::json raw;                   // the whole feed document (at most 128 levels deep)
};

// True for "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with valid field ranges
// ("T" may also be "t" or a space, "Z" also "z").
bool is_rfc3339_date_time(std::string_view text);

// Reads the feed text and decides: none when its version is not greater than `current`, else
// the offer for `platform`. Errors: not JSON, nested deeper than the JSON readers allow (128
// levels), not an object, a missing or mistyped field, a version that does not parse, a
// pub_date that is not RFC 3339, no entry for `platform`, an entry without url or signature.
Result<std::optional<UpdateOffer>> read_feed(std::string_view text, const Version& current,
                                             std::string_view platform);

}  // namespace qdrc::updater
