// The asset protocol's decisions, without the web view: which file an
// asset://localhost/<percent-encoded absolute path> URL names, whether it lies in the scope (the
// local data folder's "previews", at any depth), and which bytes a Range header asks for.
//
// Anything that is not plainly a regular file below the scope is refused: a path with "." or
// ".." components (also when they arrive percent-encoded), a relative path, a path whose real
// location (symbolic links resolved) lies outside, a missing file, a folder. The caller answers
// every refusal with 403 and an empty body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qdrc::shell {

inline constexpr std::string_view kAssetOrigin = "asset://localhost/";

// The absolute path an asset URL names, percent-decoded once; none for a URL of another form
// (other host, query or fragment, empty or relative path, a NUL, a "."/".." component, an
// invalid escape).
std::optional<std::string> asset_url_path(std::string_view uri);

// The real path of `requested` (symbolic links resolved) when it names a regular file.
std::optional<std::filesystem::path> resolve_regular_file(const std::string& requested);

// The real path of `requested` when it is a regular file whose real location lies strictly
// below the real path of `scope_dir`; none otherwise (the scope folder missing included).
std::optional<std::filesystem::path> resolve_in_scope(const std::string& requested,
                                                      const std::filesystem::path& scope_dir);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};

// The part of a file of `size` bytes that a Range header value asks for ("bytes=a-b",
// "bytes=a-", "bytes=-n"; of a list only the first range is served). No header, another unit
// or a malformed value: the whole file. A range that starts past the end: unsatisfiable. A
// partial answer holds at most `max_part` bytes (the client asks again for the rest).
RangeAnswer select_range(std::optional<std::string_view> header, std::uint64_t size,
                         std::uint64_t max_part);

// The media type of a preview clip or other file, by extension.
std::string_view asset_media_type(const std::filesystem::path& path);

}  // namespace qdrc::shell
