/*
 * Turns a request path into one file of the embedded set, together with the kind that decides its
 * media type. The path loses one trailing slash, is percent-decoded and repaired to valid UTF-8,
 * and is then tried as a short list of keys until the reader returns bytes. The extension of the
 * key that answered, not of the path asked for, sets the kind, which media_type_of() and
 * is_text_kind() then describe.
 */
#include "shell/assets/asset_request.hpp"

#include <array>

#include "base/text/utf8.hpp"

namespace qdrc::shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view extension_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/v1.2/readme" the dot is at 3 and
  // the last slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

AssetKind asset_kind_of(std::string_view key) noexcept {
  struct Row {
    std::string_view extension;
    AssetKind kind;
  };
  static constexpr std::array<Row, 17> kRows{{
      {"html", AssetKind::Html},
      {"htm", AssetKind::Html},
      {"js", AssetKind::Script},
      {"mjs", AssetKind::Script},
      {"css", AssetKind::StyleSheet},
      {"svg", AssetKind::Svg},
      {"txt", AssetKind::PlainText},
      {"wav", AssetKind::Wave},
      {"json", AssetKind::Json},
      {"png", AssetKind::Png},
      {"jpg", AssetKind::Jpeg},
      {"jpeg", AssetKind::Jpeg},
      {"ico", AssetKind::Ico},
      {"woff2", AssetKind::Woff2},
      {"woff", AssetKind::Woff},
      {"wasm", AssetKind::Wasm},
      {"mp3", AssetKind::Mp3},
  }};
  const std::string_view extension = extension_of(key);
  for (const Row& row : kRows) {
    // The comparison is exact, so "PNG" in capitals matches no row and ends as Other.
    if (row.extension == extension) return row.kind;
  }
  if (extension == "mp4") return AssetKind::Mp4;
  return AssetKind::Other;
}

MethodAnswer answer_for_method(std::string_view method) noexcept {
  if (method == "GET") return MethodAnswer::Full;
  if (method == "HEAD") return MethodAnswer::HeadersOnly;
  return MethodAnswer::NotAllowed;
}

std::string_view media_type_of(AssetKind kind) noexcept {
  switch (kind) {
    case AssetKind::Html:
      return "text/html";
    case AssetKind::Script:
      return "text/javascript";
    case AssetKind::StyleSheet:
      return "text/css";
    case AssetKind::Svg:
      return "image/svg+xml";
    case AssetKind::PlainText:
      return "text/plain";
    case AssetKind::Wave:
      return "audio/wav";
    case AssetKind::Json:
      return "application/json";
    case AssetKind::Png:
      return "image/png";
    case AssetKind::Jpeg:
      return "image/jpeg";
    case AssetKind::Ico:
      return "image/x-icon";
    case AssetKind::Woff2:
      return "font/woff2";
    case AssetKind::Woff:
      return "font/woff";
    case AssetKind::Wasm:
      return "application/wasm";
    case AssetKind::Mp3:
      return "audio/mpeg";
    case AssetKind::Mp4:
      return "video/mp4";
    case AssetKind::Other:
      break;
  }
  // Reached by Other through its break. The switch has no default label, so a compiler can warn
  // when a new kind is left out.
  return "application/octet-stream";
}

bool is_text_kind(AssetKind kind) noexcept {
  switch (kind) {
    case AssetKind::Html:
    case AssetKind::Script:
    case AssetKind::StyleSheet:
    case AssetKind::Svg:
    case AssetKind::PlainText:
    case AssetKind::Json:
      return true;
    default:
      return false;
  }
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape that begins with the "%" at `at`, or none when two hex digits do not
// follow it.
std::optional<char> escaped_byte(std::string_view text, std::size_t at) {
  // Both digits must lie inside the text: "%4" has size 2, so index 2 is already past its end,
  // while "%41" passes and gives 4 * 16 + 1 = 65, the letter "A".
  if (at + 2 >= text.size()) return std::nullopt;
  const int hi = hex_value(text[at + 1]);
  const int lo = hex_value(text[at + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<char>(hi * 16 + lo);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (const std::optional<char> byte = escaped_byte(text, i)) {
        out.push_back(*byte);
        // Together with the loop's own step this passes the whole escape. The decoded byte is not
        // examined again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const std::optional<char> byte = escaped_byte(text, i);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
    i += 2;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  // The repair has to follow the decoding, because one character may be spread over several
  // escapes: "%C3%A9" is a single two-byte character.
  return decode_utf8_lossy(percent_decode(text));
}

Result<FoundAsset> resolve_asset_request(const EmbeddedAssetSet& set, std::string_view path) {
  return resolve_asset_request(path, [&set](std::string_view key) { return set.get(key); });
}

Result<FoundAsset> resolve_asset_request(std::string_view path, const AssetReader& read) {
  // Done before decoding, so an encoded slash at the end ("%2F") is kept as part of the name. The
  // path "/" becomes empty here and so stands for the start page.
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  // For "docs" and "/docs" alike the keys are "/docs", "/docs.html", "/docs/index.html" and
  // "/index.html".
  const std::string base = "/" + decoded;
  const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& key : candidates) {
    // Reading stops at the first hit, which matters for a reader that gives its bytes away only
    // once, as AssetPrefetch::take() does.
    if (auto bytes = read(key)) {
      return FoundAsset{key, std::move(*bytes), asset_kind_of(key)};
    }
  }
  return AppError::other("asset not found: " + decoded);
}

}  // namespace qdrc::shell
