/*
 * Measures where a track ends by having ffprobe list packet times as text and taking the latest
 * end among the lines. `audio_track_end` tries the file's last stretch first when the container
 * and length allow, then falls back to the whole file. A failed ffprobe run and a listing with no
 * readable packet both come back as none, so either one leads to the fallback. Times stay on the
 * container's clock until the last step subtracts the file's start.
 */
#include "media/track_end.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/text.hpp"

namespace qdrc {

namespace {

// How much of a file's end is read to find where a track ends: a few hundred packets of any
// audio codec, and far more than a muxer lets the streams of a film drift apart.
constexpr double kLastStretchSecs = 30.0;

std::optional<double> packet_end(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<double> pts = parse_decimal_float(line.substr(0, comma));
  if (!pts) return std::nullopt;
  std::string_view rest = line.substr(comma + 1);
  // With no second comma `find` gives npos and the whole rest is kept; "12.0,0.5,x" leaves "0.5".
  rest = rest.substr(0, rest.find(','));
  // An unreadable or negative duration counts as 0, so the packet still contributes its start
  // time.
  const double duration = parse_decimal_float(rest).value_or(0.0);
  return *pts + std::max(duration, 0.0);
}

std::vector<std::string> listing_args(const MediaInfo& media, const std::string& stream,
                                      std::optional<double> from) {
  std::vector<std::string> args = {"-v",   "error",         "-select_streams",
                                   stream, "-show_entries", "packet=pts_time,duration_time",
                                   "-of",  "csv=p=0"};
  // The trailing "%" leaves the interval open, so reading runs from `from` to the file's end.
  if (from) args.insert(args.end(), {"-read_intervals", format_fixed(*from, 3) + "%"});
  args.push_back(media.path);
  return args;
}

Task<std::optional<double>> listed_end(FfmpegRunner& runner, const MediaInfo& media,
                                       const std::string& stream, std::optional<double> from,
                                       RunOptions options) {
  Result<std::string> listing = co_await run_media_tool(
      runner, "ffprobe", listing_args(media, stream, from), std::move(options));
  if (!listing) co_return std::nullopt;
  co_return latest_packet_end(*listing);
}

}  // namespace

std::optional<double> latest_packet_end(std::string_view listing) {
  std::optional<double> latest;
  while (!listing.empty()) {
    const std::size_t feed = listing.find('\n');
    std::string_view line = listing.substr(0, feed);
    listing = feed == std::string_view::npos ? std::string_view() : listing.substr(feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<double> end = packet_end(line);
    // Keeps the largest end, not the last line's: ends of 10.5 then 10.2 give 10.5.
    if (end && (!latest || *end > *latest)) latest = end;
  }
  return latest;
}

bool stamps_every_packet(std::string_view format_name) {
  constexpr std::string_view kStamped[] = {"matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2",
                                           "mpegts",        "mpeg",
                                           "avi",           "ogg",
                                           "flac",          "wav",
                                           "w64",           "asf"};
  return std::find(std::begin(kStamped), std::end(kStamped), format_name) != std::end(kStamped);
}

Task<std::optional<double>> audio_track_end(FfmpegRunner& runner, const MediaInfo& media,
                                            std::string stream, RunOptions options) {
  options.stall_limit = runner.query_time_limit();
  options.checked_paths.push_back(media.path);
  const double start = media.start_time.value_or(0.0);
  std::optional<double> end;
  if (stamps_every_packet(media.format_name) && media.duration_secs > kLastStretchSecs) {
    // Packet times include the start offset, so it is added here: start 1.4 and duration 100 read
    // from 71.4.
    const double from = start + media.duration_secs - kLastStretchSecs;
    end = co_await listed_end(runner, media, stream, from, options);
  }
  // Also reached when the short look was skipped; `options` was copied above, so it can be moved
  // only here.
  if (!end) end = co_await listed_end(runner, media, stream, std::nullopt, std::move(options));
  if (!end) co_return std::nullopt;
  co_return *end - start;
}

}  // namespace qdrc
