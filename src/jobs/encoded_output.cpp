#include "jobs/encoded_output.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "media/file_calls.hpp"
#include "media/probe.hpp"

namespace qdrc {

Task<bool> first_audio_frame_decodes(FfmpegRunner& runner, const std::string& partial,
                                     const std::string& job_id) {
  RunOptions options;
  options.job_id = job_id;
  options.time_limit = runner.query_time_limit;
  options.whole_stdout_limit = kProbeAnswerLimit;
  options.checked_paths = {partial};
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
  std::function<Status()> look = [partial]() -> Status {
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0)
      return AppError::job("The encode wrote no output file");
    if (info.st_size == 0) return AppError::job("The encode wrote an empty file");
    return {};
  };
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
    if (audio.channels > 0) co_return Status{};
  }
  // The stream is there, but its first packet lies beyond the probe's look.
  if (co_await first_audio_frame_decodes(runner, partial, job_id)) co_return Status{};
  co_return AppError::job("The encoded file has no readable audio stream");
}

}  // namespace qdrc
