/*
 * Turns an asset URL into an open descriptor and a Range header into a span of bytes, with no
 * state kept between calls. A request passes through in stages: the URL is decoded to an absolute
 * path, the path is matched against the base folder and opened component by component, and the
 * range is then worked out from the file size the caller passes in. Refusals come back as an empty
 * optional without a reason, while a range header that can't be understood falls back to the whole
 * file. The string helpers work on views into the caller's text, so that text must outlive them.
 */
#include "shell/transport/asset_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/open_beneath.hpp"
#include "shell/assets/asset_request.hpp"

namespace qdrc::shell {

namespace {

// Compares whole components, so "a/..b" passes and "a/.." does not. The text must already be
// decoded, since "%2e%2e" is not recognised here.
bool has_dot_component(std::string_view path) {
  std::size_t start = 0;
  // "<=" lets the empty piece after a trailing slash be looked at too; start then becomes size + 1
  // and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A byte position: decimal digits only. One beyond 2^64-1 is still a position, past the end of
// any file, so it saturates instead of making the header malformed.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow even when other characters follow the digits, so the whole text
    // is checked: twenty nines saturate, twenty nines and an "x" are malformed.
    const bool digits =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits ? std::optional(std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The one range of a range set, or none when it holds several (empty elements do not count).
std::optional<std::string_view> single_range(std::string_view set) {
  std::optional<std::string_view> only;
  while (true) {
    const std::size_t comma = set.find(',');
    const std::string_view element = trim(set.substr(0, comma));
    if (!element.empty()) {
      // A second non-empty element ends the search: "0-1,5-6" gives none, while ", 0-1," gives
      // "0-1".
      if (only) return std::nullopt;
      only = element;
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  return only;
}

}  // namespace

std::optional<std::string> asset_url_path(std::string_view uri) {
  if (!uri.starts_with(kAssetOrigin)) return std::nullopt;
  std::string_view encoded = uri.substr(kAssetOrigin.size());
  // Checked before decoding, so a file name that contains "?" or "#" still works when the page
  // sends it as %3F or %23.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto decoded = percent_decode_strict(encoded);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  // A system call would end the name at the NUL and open a different file from the one checked.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  if (has_dot_component(*decoded)) return std::nullopt;
  return decoded;
}

namespace {

// The components of `requested` below `folder` (compared whole), or none when it is not below.
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& folder,
                                                         const std::filesystem::path& requested) {
  auto f = folder.begin();
  auto r = requested.begin();
  for (; f != folder.end(); ++f, ++r) {
    if (f->empty()) continue;  // a trailing "/" of the folder
    // Whole components are compared, so "/data/previews2/a" is not below "/data/previews".
    if (r == requested.end() || *f != *r) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; r != requested.end(); ++r) {
    if (!r->empty()) parts.push_back(r->string());
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<OpenedAsset> open_below(const std::string& requested,
                                      const std::filesystem::path& base) {
  if (requested.empty() || requested.front() != '/' || has_dot_component(requested)) {
    return std::nullopt;
  }
  std::error_code ec;
  const std::filesystem::path real_base = std::filesystem::canonical(base, ec);
  if (ec) return std::nullopt;
  // This match only looks at text. With a base "/home/u/d" linked to "/mnt/d", both
  // "/home/u/d/a.png" and "/mnt/d/a.png" yield "a.png", and either way the open starts from the
  // real base.
  auto parts = components_below(base.lexically_normal(), requested);
  if (!parts) parts = components_below(real_base, requested);
  if (!parts) return std::nullopt;

  UniqueFd dir(::open(real_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  std::string relative;
  std::filesystem::path real_path = real_base;
  for (const std::string& part : *parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
    real_path /= part;
  }
  // Without O_NONBLOCK a named pipe planted here would hold the request until a writer came.
  auto file = open_beneath(dir.get(), relative, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  // Taken before the move empties `file`; the number stays valid because `opened` now owns the
  // descriptor and closes it on each early return.
  const int fd = file->get();
  OpenedAsset opened(std::move(*file), std::move(real_path));
  struct stat info {};
  // Opening read-only also succeeds on a folder, so the type is checked on the descriptor.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Reads of the served file block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return opened;
}

// With size 1000, "bytes=-200" gives 800-999 and "bytes=900-5000" gives 900-999; "bytes=0-" with
// max_part 100 gives 0-99.
RangeAnswer select_range(std::optional<std::string_view> header, std::uint64_t size,
                         std::uint64_t max_part, std::optional<std::string_view> if_range) {
  RangeAnswer whole{RangeKind::Whole, {0, size == 0 ? 0 : size - 1}};
  if (!header || if_range) return whole;
  std::string_view value = trim(*header);
  if (!starts_with_ignoring_case(value, "bytes=")) return whole;
  value.remove_prefix(6);
  const auto single = single_range(value);
  if (!single) return whole;
  value = *single;
  std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first_text = trim(value.substr(0, dash));
  auto last_text = trim(value.substr(dash + 1));
  ByteRange range;
  if (first_text.empty()) {
    auto suffix = read_number(last_text);
    if (!suffix) return whole;
    // Returning here for an empty file also keeps size - 1 below from wrapping.
    if (*suffix == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
  } else {
    auto first = read_number(first_text);
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
      last = read_number(last_text);
      // Tested before the size, so "bytes=5-2" is malformed and gets the whole file even when the
      // file is shorter than 5 bytes.
      if (!last || *last < *first) return whole;
    }
    if (*first >= size) return {RangeKind::Unsatisfiable, {}};
    range.first = *first;
    range.last = last ? std::min(*last, size - 1) : size - 1;
  }
  // A max_part of 0 means no limit. The sum can't overflow, because the shortened end lies before
  // the old one.
  if (max_part > 0 && range.length() > max_part) range.last = range.first + max_part - 1;
  return {RangeKind::Partial, range};
}

// The shift rounds down to whole MiB: 67108864 gives 64, and anything under 1 MiB reads as 0.
std::string ranges_in_flight_text(std::uint64_t capacity) {
  return "Too many asset ranges in flight: at most " + std::to_string(capacity >> 20) +
         " MiB are sent at once; ask again when one has arrived";
}

// Goes by the last suffix alone, in any letter case; the content is not read. A name such as
// ".png" has no extension and gets the general type at the end.
std::string_view asset_media_type(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mkv") return "video/x-matroska";
  if (ext == ".mka") return "audio/x-matroska";
  if (ext == ".webm") return "video/webm";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".ogg" || ext == ".oga") return "audio/ogg";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

}  // namespace qdrc::shell
