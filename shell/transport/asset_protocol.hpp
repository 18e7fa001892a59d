// The asset protocol's decisions, without the web view: which file an
// asset://localhost/<percent-encoded absolute path> URL names, whether it lies in the scope (the
// local data folder's "previews", at any depth), and which bytes a Range header asks for.
//
// Anything that is not plainly a regular file below the scope is refused: a path with "." or
// ".." components (also when they arrive percent-encoded), a relative path, a symbolic link
// anywhere below the data folder, a missing file, a folder. The caller answers every refusal
// with 403 and an empty body.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/files/unique_fd.hpp"

namespace qdrc::shell {

inline constexpr std::string_view kAssetOrigin = "asset://localhost/";

// The absolute path an asset URL names, percent-decoded once; none for a URL of another form
// (other host, query or fragment, empty or relative path, a NUL, a "."/".." component, an
// invalid escape).
std::optional<std::string> asset_url_path(std::string_view uri);

// An open regular file below the base folder; closes its descriptor when it goes.
class OpenedAsset {
 public:
  OpenedAsset(UniqueFd fd, std::filesystem::path real_path)
      : fd_(std::move(fd)), real_path_(std::move(real_path)) {}

  int fd() const { return fd_.get(); }
  // Hands the descriptor over (to a stream that closes it).
  int release() { return fd_.release(); }
  // The real base folder joined with the components that were opened: the file's real path,
  // since none of them is a link.
  const std::filesystem::path& real_path() const { return real_path_; }

 private:
  UniqueFd fd_;
  std::filesystem::path real_path_;
};

// Opens the file `requested` names when it lies strictly below `base` (written below `base` as
// given or below its real path). `base` itself is opened like any path (links followed: the user
// may keep the data folder anywhere); every component below it is opened without following a
// link, and the opened file, not the name, must be a regular file. So a name swapped for a link
// between a check and the open cannot lead out. None for anything else: a link on the way (also
// one that stays inside), a missing file, a folder, a named pipe (opened without waiting).
std::optional<OpenedAsset> open_below(const std::string& requested,
                                      const std::filesystem::path& base);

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
// "bytes=a-", "bytes=-n"; the unit's name in any letter case). No header, another unit, a
// malformed value, several ranges (rather than serving the first alone) or any If-Range header
// (the answers carry no validator, so none can match): the whole file. A range that starts past
// the end, also beyond 2^64-1: unsatisfiable; an end or suffix beyond 2^64-1 reaches the end of
// the file. A partial answer holds at most `max_part` bytes (the client asks again for the
// rest).
RangeAnswer select_range(std::optional<std::string_view> header, std::uint64_t size,
                         std::uint64_t max_part,
                         std::optional<std::string_view> if_range = std::nullopt);

// The bytes of ranged answers read into memory and not yet taken by the web view. Each part is
// read whole before it is answered, so a page that asks for many ranges at once would have the
// program hold all of them: past `capacity` a range is refused (and asked again later by a
// media element) rather than read. Lock-free; safe from any thread.
class RangeBudget {
 public:
  explicit RangeBudget(std::uint64_t capacity) : capacity_(capacity) {}
  // Reserves `bytes`; false, reserving nothing, when they do not fit beside those in flight.
  bool take(std::uint64_t bytes) {
    std::uint64_t held = held_.load();
    while (bytes <= capacity_ && held <= capacity_ - bytes) {
      if (held_.compare_exchange_weak(held, held + bytes)) return true;
    }
    return false;
  }
  void give_back(std::uint64_t bytes) { held_.fetch_sub(bytes); }
  std::uint64_t capacity() const { return capacity_; }

 private:
  const std::uint64_t capacity_;
  std::atomic<std::uint64_t> held_{0};
};

// The text of the 503 answer to a range refused for want of budget.
std::string ranges_in_flight_text(std::uint64_t capacity);

// The media type of a preview clip or other file, by extension.
std::string_view asset_media_type(const std::filesystem::path& path);

}  // namespace qdrc::shell
