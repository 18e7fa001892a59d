/*
 * Judges a finished encode in two steps, each answering with the first fault it meets.
 * check_encoded_output looks at the file's size, then probes its streams, and decodes one audio
 * packet only when the probe shows no stream with channels. check_encoded_sound compares the sound
 * with what is known of the source: a loudness run for silence, then the track's end for a
 * shortfall. The second step runs only the comparisons for which SourceSound holds a value to
 * compare with.
 */
#include "jobs/encoded_output.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "media/file_calls.hpp"
#include "media/probe.hpp"
#include "media/track_end.hpp"

namespace qdrc {

Task<bool> first_audio_frame_decodes(FfmpegRunner& runner, const std::string& partial,
                                     const std::string& job_id) {
  RunOptions options;
  options.job_id = job_id;
  options.time_limit = runner.query_time_limit();
  options.whole_stdout_limit = kProbeAnswerLimit;
  options.checked_paths = {partial};
  // The selector "a" takes in audio streams only, and the interval "%+#1" ends the reading after
  // one packet, so the cost does not grow with the film's length. Asking for nothing but
  // frame=channels keeps the answer to a short "frames" array.
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-select_streams",
                                   "a",
                                   "-show_entries",
                                   "frame=channels",
                                   "-read_intervals",
                                   "%+#1",
                                   "-print_format",
                                   "json",
                                   partial};
  auto output = co_await run_media_tool(runner, "ffprobe", std::move(args), std::move(options));
  if (!output) co_return false;
  json::ReadResult<json::Value> document = json::parse(*output);
  if (!document || !document->is_object()) co_return false;
  auto frames = document->find("frames");
  if (frames == document->end() || !frames->is_array()) co_return false;
  for (const json::Value& frame : *frames) {
    if (!frame.is_object()) continue;
    auto channels = frame.find("channels");
    // The type is checked before the value is read, so a missing, negative or textual channel
    // count is passed over and the next frame is tried.
    if (channels != frame.end() && channels->is_number_unsigned() &&
        channels->get<std::uint64_t>() > 0) {
      co_return true;
    }
  }
  co_return false;
}

Task<Status> check_encoded_output(FfmpegRunner& runner, const std::string& partial,
                                  const std::string& job_id, bool has_film,
                                  std::function<bool()> cancel_requested) {
  // Captures its own copy of the path, as the callable is run through run_file_call and not here.
  std::function<Status()> look = [partial]() -> Status {
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0)
      return AppError::job("The encode wrote no output file");
    if (info.st_size == 0) return AppError::job("The encode wrote an empty file");
    return {};
  };
  // A failure of the file call itself is returned the same way as the two faults found by `look`.
  // cancel_requested is copied, because the probe below needs it again.
  if (Status found = co_await run_file_call(partial, std::move(look), cancel_requested); !found) {
    co_return found;
  }
  RunOptions options;
  options.job_id = job_id;
  options.cancel_requested = cancel_requested;
  auto probed = co_await probe_media(runner, partial, std::move(options));
  if (!probed) {
    co_return AppError::job("The encoded file has no readable audio stream (" +
                            app_error_message(probed.error()) + ")");
  }
  // Whatever else it holds, a film without its picture is not what the user asked for.
  if (has_film && !probed->video) co_return AppError::job("The encoded file has lost the picture");
  // ffprobe guesses a stream from the extension alone; one without channels holds nothing.
  for (const AudioStreamInfo& audio : probed->audio_streams) {
    // One stream with channels is enough; others without any do not refuse the file.
    if (audio.channels > 0) co_return Status{};
  }
  // The stream is there, but its first packet lies beyond the probe's look.
  if (co_await first_audio_frame_decodes(runner, partial, job_id)) co_return Status{};
  co_return AppError::job("The encoded file has no readable audio stream");
}

namespace {

// How much of the processed sound is measured first: a film seldom opens with a minute of
// silence, so only an output that may be silent is decoded whole.
constexpr double kFirstLookSecs = 60.0;
// How much earlier than the source's the processed sound may end: an encoder's last frame and
// a container's rounding stay far within it.
constexpr double kAllowedShortfallSecs = 1.0;

// A missing or unparsable value counts as silence, and so does the gate itself, as the comparison
// is strict: "-23.5" gives true, "-70.0" gives false.
bool above_silence(const std::optional<std::string>& lufs) {
  if (!lufs) return false;
  std::optional<double> value = parse_decimal_float(*lufs);
  return value && *value > kSilenceLufs;
}

AppError unmeasured(const std::string& why) {
  return AppError::job("The encoded sound could not be measured (" + why + ")");
}

RunOptions check_run_options(FfmpegRunner& runner, const std::string& partial,
                             const std::string& job_id, std::function<bool()> cancel_requested) {
  RunOptions options;
  options.job_id = job_id;
  options.cancel_requested = std::move(cancel_requested);
  options.checked_paths = {partial};
  // The query limit is set as stall_limit here, not as time_limit as for the single packet above:
  // these options also serve a run that decodes the whole track.
  options.stall_limit = runner.query_time_limit();
  return options;
}

// The integrated loudness of the partial's processed track, of its first `seconds` when given.
Task<Result<double>> metered_loudness(FfmpegRunner& runner, const std::string& partial,
                                      std::optional<double> seconds, RunOptions options) {
  // Only the first audio stream is mapped. framelog=verbose moves the meter's line for each frame
  // to a log level that ffmpeg does not print by default, which leaves the closing summary for
  // parse_ebur128_output.
  std::vector<std::string> args = {"-hide_banner",
                                   "-nostdin",
                                   "-i",
                                   partial,
                                   "-map",
                                   "0:a:0",
                                   "-vn",
                                   "-sn",
                                   "-dn",
                                   "-af",
                                   "ebur128=framelog=verbose"};
  // Placed after the input, -t limits the output: 60.0 becomes "-t 60" and ffmpeg stops after a
  // minute of sound. Without it the track is metered to its end.
  if (seconds) args.insert(args.end(), {"-t", format_fixed(*seconds, 0)});
  args.insert(args.end(), {"-f", "null", "-"});
  auto output = co_await run_media_tool(runner, "ffmpeg", std::move(args), std::move(options));
  if (!output) co_return std::move(output).error();
  co_return parse_ebur128_output(*output).integrated_lufs;
}

Task<Status> check_not_silent(FfmpegRunner& runner, const std::string& partial,
                              const RunOptions& options) {
  // The empty second value means the whole track. A film that opens with a silent minute reads -70
  // at first, which is not above the gate, so the second look decides; if that finds -35, the file
  // passes.
  for (std::optional<double> seconds :
       {std::optional<double>(kFirstLookSecs), std::optional<double>()}) {
    Result<double> lufs = co_await metered_loudness(runner, partial, seconds, options);
    // A failed run ends the check at once, so a failed first look is not followed by the whole
    // decode.
    if (!lufs) co_return unmeasured(app_error_message(lufs.error()));
    if (*lufs > kSilenceLufs) co_return Status{};
  }
  co_return AppError::job("The encoded sound is silent, but the source's is not");
}

Task<Status> check_not_short(FfmpegRunner& runner, const std::string& partial, double source_end,
                             const RunOptions& options) {
  auto media = co_await probe_media(runner, partial, options);
  if (!media) co_return unmeasured(app_error_message(media.error()));
  // "a:0" is the same track that metered_loudness maps, so both checks judge the same sound.
  std::optional<double> end = co_await audio_track_end(runner, *media, "a:0", options);
  if (!end) co_return unmeasured("no packet of its audio track was listed");
  // Only an early end is refused; a longer track passes. With a source end of 5400.0, an end at
  // 5399.2 passes, while 5390.0 is reported as 10.0 s before the source's.
  if (*end >= source_end - kAllowedShortfallSecs) co_return Status{};
  co_return AppError::job("The encoded sound ends " + format_fixed(source_end - *end, 1) +
                          " s before the source's (at " + format_fixed(*end, 1) + " of " +
                          format_fixed(source_end, 1) + " s)");
}

}  // namespace

// Either reading is enough, so sound that only the all-channel meter finds still makes the
// output's silence a fault.
bool measured_sound(const LoudnormMeasurement& measured) {
  return above_silence(measured.input_i) || above_silence(measured.all_channels_i);
}

Task<Status> check_encoded_sound(FfmpegRunner& runner, const std::string& partial,
                                 const std::string& job_id, const SourceSound& source,
                                 std::function<bool()> cancel_requested) {
  const RunOptions options =
      check_run_options(runner, partial, job_id, std::move(cancel_requested));
  // A source not known to hold sound skips the loudness runs, as a silent output may then be
  // right.
  if (source.has_sound) {
    if (Status heard = co_await check_not_silent(runner, partial, options); !heard) {
      co_return heard;
    }
  }
  // Without a known track end there is nothing to compare, and the file passes without a further
  // probe.
  if (source.track_end)
    co_return co_await check_not_short(runner, partial, *source.track_end, options);
  co_return Status{};
}

}  // namespace qdrc
