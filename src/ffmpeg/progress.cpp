/*
 * Turns a piece of tool output into seconds, then a percentage, then a decision to report now or
 * later. StreamText runs these steps in that order for each piece and flushes the throttle when
 * its stream ends.
 */
#include "ffmpeg/progress.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include <re2/re2.h>

namespace qdrc {

namespace {

const re2::RE2& progress_time_regex() {
  // Compiled once for the whole process; RE2 matching is thread-safe and linear in the input.
  static const re2::RE2 regex(R"(time=(\d{2}):(\d{2}):(\d{2}\.\d+))");
  return regex;
}

// Locale-independent, and the whole capture must be consumed.
std::optional<double> read_number(re2::StringPiece digits) {
  double value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

// "time=00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5.
std::optional<double> parse_progress_time(std::string_view piece) {
  re2::StringPiece hours, minutes, seconds;
  if (!re2::RE2::PartialMatch(re2::StringPiece(piece.data(), piece.size()), progress_time_regex(),
                              &hours, &minutes, &seconds)) {
    return std::nullopt;
  }
  auto h = read_number(hours);
  auto m = read_number(minutes);
  auto s = read_number(seconds);
  if (!h || !m || !s) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

double progress_percent(double duration, double time) {
  if (!(duration > 0)) return 0;  // also a NaN duration
  double percent = time / duration * 100;
  // Infinity divided by infinity is NaN, which would pass both range checks.
  if (std::isnan(percent) || percent < 0) return 0;
  if (percent > 100) return 100;
  return percent;
}

// With 50 ms, offers at 0, 20, 40 and 60 ms send the first and last. Held values leave last_sent_
// alone, so frequent offers cannot postpone sending forever.
std::optional<double> ProgressThrottle::offer(double percent, Clock::time_point now) {
  if (last_sent_ && now - *last_sent_ < interval_) {
    pending_ = percent;
    return std::nullopt;
  }
  last_sent_ = now;
  // The value being sent is newer; keeping the old one would let flush() report backwards.
  pending_.reset();
  return percent;
}

std::optional<double> ProgressThrottle::flush() {
  // Empties pending_, so a second flush yields nothing.
  return std::exchange(pending_, std::nullopt);
}

}  // namespace qdrc
