// What the shell plugin's execute lets the page run beyond the program's name: the argument
// lists the program itself has a use for, and how many runs at once.
//
// The table grants the two sidecars "any arguments", but FFmpeg's options and URLs can write
// files, read any file back into the answer and connect anywhere, so a list is admitted only
// when it has one of these shapes, whole:
//   ffmpeg, ffprobe:  -version
//   ffprobe:          -v quiet -print_format json -show_format -show_streams <input>
// where <input> is the absolute path of a regular file, reached through no link (the tool opens
// the name again in its own process, where /dev/stderr and the like mean its own descriptors),
// not under /dev or /proc and not a file of a kernel interface such as /sys. The name is opened
// and the descriptor checked (without waiting: a FIFO has no writer), so a name changed between
// two looks is not taken for what it was; the checked descriptor is what the tool is given
// (see input_through), so a name changed after the check does not reach it either. An absolute
// path can carry no protocol prefix, and the shapes hold no option that writes, loads a graph or
// a list, or reads standard input.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/unique_fd.hpp"
#include "shell/acl/scopes.hpp"

namespace qdrc::shell::acl {

// The media probe's options, in the order the program's own probe passes them; the input
// follows them.
inline constexpr std::string_view kProbeShape[] = {"-v",   "quiet",        "-print_format",
                                                   "json", "-show_format", "-show_streams"};

// `program` is the name the page sent ("binaries/ffprobe", named in the refusal), `file_name`
// the sidecar it resolved to ("ffprobe"). Refusals read
// "arguments not allowed on the configured shell scope for {program}: {why}". Looks at the
// file system for the probe's input and answers it open, as it was checked (none for
// "-version"); safe from any thread.
ScopeResult<UniqueFd> check_execute_args(std::string_view program, std::string_view file_name,
                                         const std::vector<std::string>& args);

// The name under which a tool started with `input` among its inherited descriptors opens that
// very file: "/proc/self/fd/N", which the kernel resolves to the open file, not to a path.
std::string input_through(const UniqueFd& input);

// At most this many execute runs at once; a call beyond them is refused, not queued, so that a
// page cannot pile up processes behind the user's back.
inline constexpr std::size_t kMaxExecuteRuns = 4;

inline std::string too_many_runs_text(std::string_view program) {
  return "too many runs of the shell plugin at once: " + std::string(program) +
         " was not started (at most " + std::to_string(kMaxExecuteRuns) +
         " run together); call again when one has ended";
}

// The free places for runs. take() reserves one (false when all are in use); give_back() returns
// it. Lock-free; safe from any thread.
class RunSlots {
 public:
  explicit RunSlots(std::size_t capacity = kMaxExecuteRuns) : free_(capacity) {}
  bool take() {
    std::size_t free = free_.load();
    while (free > 0) {
      if (free_.compare_exchange_weak(free, free - 1)) return true;
    }
    return false;
  }
  void give_back() { free_.fetch_add(1); }

 private:
  std::atomic<std::size_t> free_;
};

}  // namespace qdrc::shell::acl
