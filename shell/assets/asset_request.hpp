// How a request of the web view for a path of the page's own origin (app://localhost/...) is
// answered from the embedded assets: the fallback order and the media type of the answer.
//
// Pure functions over a read-only set; safe from any thread. The content security policy that
// goes with an HTML answer is added by the context (context/page_response.hpp), which knows the
// policy text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.hpp"
#include "shell/assets/embedded_assets.hpp"

namespace qdrc::shell {

// The kind of an embedded file, from the extension of its key.
enum class AssetKind {
  Html,
  Script,
  StyleSheet,
  Svg,
  PlainText,
  Wave,
  Json,
  Png,
  Jpeg,
  Ico,
  Woff2,
  Woff,
  Wasm,
  Mp3,
  Mp4,
  Other
};

AssetKind asset_kind_of(std::string_view key) noexcept;

// The media type of a kind, without parameters: "text/html", "text/javascript", "text/css",
// "image/svg+xml", "text/plain", "audio/wav", ...; "application/octet-stream" for Other.
std::string_view media_type_of(AssetKind kind) noexcept;

// True for the kinds whose bytes are UTF-8 text (the shell may add "charset=utf-8").
bool is_text_kind(AssetKind kind) noexcept;

// Percent-decodes `text` byte for byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Percent-decodes `text` byte for byte; none when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

// Percent-decodes `text` (a "%" not followed by two hex digits stays as it is) and replaces every
// ill-formed UTF-8 sequence of the result by U+FFFD, one per maximal ill-formed subpart.
std::string percent_decode_lossy(std::string_view text);

// How both of the shell's schemes answer a request method: GET in full; HEAD with the status and
// headers a GET would get and no body; any other method (POST, PUT, DELETE, OPTIONS, ...) with
// 405 and an "Allow" header of kAllowedMethods, since nothing the schemes serve can be changed.
// Method names are case-sensitive ("get" is not GET).
enum class MethodAnswer { Full, HeadersOnly, NotAllowed };

inline constexpr const char* kAllowedMethods = "GET, HEAD";

MethodAnswer answer_for_method(std::string_view method) noexcept;

struct FoundAsset {
  std::string key;                  // the table key that answered, e.g. "/index.html"
  std::vector<std::uint8_t> bytes;  // decompressed
  AssetKind kind = AssetKind::Other;
  bool is_html() const { return kind == AssetKind::Html; }
};

// Answers a request path (the URL's path, still percent-encoded, with or without its leading
// "/"; no query or fragment):
//   1. one trailing "/" removed, then percent-decoded (U+FFFD for ill-formed UTF-8);
//   2. empty stands for "index.html", otherwise the leading "/" is dropped;
//   3. the keys "/"+path, "/"+path+".html", "/"+path+"/index.html", "/index.html" are tried in
//      this order; a key whose stream does not decode counts as absent;
//   4. none found: AppError::other("asset not found: " + path), path as decoded in step 2.
// The table is a closed set of keys, so ".." or encoded separators can never reach a file: they
// simply name no key and fall back to the start page.
Result<FoundAsset> resolve_asset_request(const EmbeddedAssetSet& set, std::string_view path);

// Reads one key's decompressed bytes; nothing when the key is absent or does not decode.
using AssetReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)>;

// The same, with each candidate key read through `read` (for example files decompressed ahead,
// see asset_prefetch.hpp) instead of the set.
Result<FoundAsset> resolve_asset_request(std::string_view path, const AssetReader& read);

}  // namespace qdrc::shell
