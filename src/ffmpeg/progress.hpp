// FFmpeg progress stamps: the "time=HH:MM:SS.frac" field of its standard-error status lines, and
// the percentage of a known duration that a stamp stands for.
//
// Pure functions, callable from any thread; they never fail (a text without a readable stamp
// simply gives no value). ProgressThrottle is pure state, one per run, not thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace qdrc {

// The first "time=HH:MM:SS.frac" stamp anywhere in `piece`, in seconds; nothing when the piece
// has no such stamp (e.g. "time=N/A").
std::optional<double> parse_progress_time(std::string_view piece);

// `time` as a percentage of `duration`, clamped to 0..100; 0 when the duration is 0 or negative.
double progress_percent(double duration, double time);

// The shortest time between two progress reports of one run: about 20 a second, however many
// status lines the tool writes.
inline constexpr std::chrono::milliseconds kProgressMinInterval{50};

// Coalesces progress values: a value is sent at once when the last one sent is at least the
// interval old, else it waits as the pending one (a newer value replaces it); the pending value
// goes out with the next value that may be sent, or when the run ends (flush), so the last value
// always reaches the observer.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::duration interval = kProgressMinInterval)
      : interval_(interval) {}

  // The value to send now, if any.
  std::optional<double> offer(double percent, Clock::time_point now);
  // The pending value, if any (at the end of the run).
  std::optional<double> flush();

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_sent_;
  std::optional<double> pending_;
};

}  // namespace qdrc
