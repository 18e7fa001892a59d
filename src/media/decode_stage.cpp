#include "media/decode_stage.hpp"

#include "base/text/text.hpp"

namespace qdrc {

namespace {

std::string seconds_text(double seconds) {
  return format_fixed(seconds, 3);
}

// One format through the whole track: the first one ffprobe reports, at its rate and in its
// layout, as 32-bit float (what the DRC graph computes in). It is the format the probe saw, for
// which the DRC graph's channel stages and the output's codec were chosen; a later stretch in
// another layout or rate is converted to it (a 5.1 stretch of a stereo programme folded, 44.1
// kHz resampled), so that the graph after the pipe never sees a change.
std::string conversion_filter(const AudioStreamInfo& stream) {
  // async fills a stretch without samples with silence up to the next time stamp (and drops
  // what overlaps). No first_pts: the pipe starts with the track's first sample, and the run
  // that reads it puts that sample back where the track begins in the file (its restamp of a
  // track that starts after the picture); padding from the file's start here would count that
  // lead twice.
  std::string filter = "aresample=async=1,aformat=sample_fmts=flt:sample_rates=" +
                       std::to_string(stream.sample_rate);
  if (stream.channel_layout) filter += ":channel_layouts=" + *stream.channel_layout;
  return filter;
}

}  // namespace

std::vector<std::string> build_decode_stage_args(std::string_view input_path,
                                                 const AudioStreamInfo& stream,
                                                 std::optional<DecodeWindow> window) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin"};
  if (window) {
    args.insert(args.end(), {"-ss", seconds_text(window->seek_secs), "-t",
                             seconds_text(window->duration_secs)});
  }
  args.insert(args.end(), {"-i", std::string(input_path), "-map",
                           "0:" + std::to_string(stream.index), "-af", conversion_filter(stream)});
  if (!stream.channel_layout) args.insert(args.end(), {"-ac", std::to_string(stream.channels)});
  args.insert(args.end(), {"-f", "f32le", "pipe:1"});
  return args;
}

std::vector<std::string> raw_pipe_input_args(std::string_view sample_format,
                                             const AudioStreamInfo& stream) {
  std::vector<std::string> args = {"-f", std::string(sample_format), "-ar",
                                   std::to_string(stream.sample_rate)};
  if (stream.channel_layout) {
    args.insert(args.end(), {"-ch_layout", *stream.channel_layout});
  } else {
    args.insert(args.end(), {"-ac", std::to_string(stream.channels)});
  }
  args.insert(args.end(), {"-i", "pipe:0"});
  return args;
}

std::vector<std::string> decode_stage_input_args(const AudioStreamInfo& stream) {
  return raw_pipe_input_args("f32le", stream);
}

std::string graph_reading_decode_stage(std::string_view graph_text, std::uint64_t stream_index,
                                       unsigned pipe_input) {
  const std::string file_pad = "[0:" + std::to_string(stream_index) + "]";
  const std::string pipe_pad = "[" + std::to_string(pipe_input) + ":0]";
  std::string text;
  std::size_t from = 0;
  for (std::size_t at = graph_text.find(file_pad); at != std::string_view::npos;
       at = graph_text.find(file_pad, from)) {
    text.append(graph_text.substr(from, at - from));
    text += pipe_pad;
    from = at + file_pad.size();
  }
  text.append(graph_text.substr(from));
  return text;
}

std::vector<std::string> with_pipe_input(std::vector<std::string> args, std::string_view input_path,
                                         const std::vector<std::string>& pipe_input) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i" && args[i + 1] == input_path) {
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i + 2), pipe_input.begin(),
                  pipe_input.end());
      return args;
    }
  }
  return args;
}

std::vector<std::string> with_decode_stage_input(std::vector<std::string> args,
                                                 std::string_view input_path,
                                                 const AudioStreamInfo& stream) {
  return with_pipe_input(std::move(args), input_path, decode_stage_input_args(stream));
}

PipedSource decode_stage_source(std::string_view input_path, const AudioStreamInfo& stream,
                                std::optional<DecodeWindow> window, std::optional<int> input_fd) {
  const std::string read =
      input_fd ? "/proc/self/fd/" + std::to_string(*input_fd) : std::string(input_path);
  PipedSource source;
  source.tool = "ffmpeg";
  source.args = build_decode_stage_args(read, stream, window);
  source.checked_paths = {read};
  source.failure_lead = std::string(kDecodeStageFailureLead);
  if (input_fd) source.inherited_fds = {*input_fd};
  return source;
}

}  // namespace qdrc
