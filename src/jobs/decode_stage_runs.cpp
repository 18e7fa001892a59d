/*
 * Builds the process chains for a job's measuring pass and its encode, both fed by a decode stage
 * through a pipe. The input is opened first, its descriptor goes into the decode stage, and that
 * stage heads the chain. When the graph's output is known and split_at_drc_output finds a cut, the
 * graph's first part becomes a second stage and the last tool runs the rest; otherwise the last
 * tool runs the whole graph. chained_pass1 and chained_encode only describe the processes, while
 * run_chained_pass1 also runs them.
 */
#include "jobs/decode_stage_runs.hpp"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "audio/graph_stages.hpp"
#include "media/decode_stage.hpp"
#include "media/file_calls.hpp"

namespace qdrc {

Task<UniqueFd> open_for_decode_stage(const std::string& input_path) {
  // The path is captured by value, so the callable handed to run_file_call keeps no reference to
  // the caller's string.
  std::function<Result<int>()> open_input = [input_path]() -> Result<int> {
    const int fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    return fd;
  };
  Result<int> opened = co_await run_file_call(input_path, std::move(open_input));
  // The error is dropped here: a failed open becomes -1, which job_decode_stage turns into
  // nullopt.
  co_return UniqueFd(opened ? *opened : -1);
}

PipedSource job_decode_stage(const std::string& input_path, const AudioStreamInfo& stream,
                             const UniqueFd& input) {
  // Only the descriptor's number is passed on; ownership stays with `input`, which must stay open
  // while the stage may read it.
  return decode_stage_source(input_path, stream, std::nullopt,
                             input.valid() ? std::optional<int>(input.get()) : std::nullopt);
}

std::vector<std::string> staged_pass1_args(const AudioStreamInfo& stream,
                                           const FilterGraph& pass1) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin"};
  const std::vector<std::string> input = decode_stage_input_args(stream);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(),
              {"-filter_complex", graph_reading_decode_stage(pass1.text, stream.index, 0), "-map",
               "[" + pass1.label + "]", "-f", "null", "-"});
  return args;
}

ChainedPass chained_pass1(PipedSource decode, const AudioStreamInfo& stream,
                          const std::optional<AudioStreamInfo>& graph_output,
                          const FilterGraph& pass1) {
  ChainedPass pass;
  pass.stages.push_back(std::move(decode));
  std::optional<GraphStages> split;
  // The last argument is the pipe's number among the last tool's inputs: 0 here, where it is the
  // only one, and 1 in chained_encode, where the file comes first.
  if (graph_output) split = split_at_drc_output(pass1, stream, *graph_output, 0);
  if (!split) {
    pass.sink_args = staged_pass1_args(stream, pass1);
    return pass;
  }
  pass.stages.push_back(std::move(split->drc));
  pass.sink_args = {"-hide_banner", "-nostdin"};
  pass.sink_args.insert(pass.sink_args.end(), split->rest_input.begin(), split->rest_input.end());
  pass.sink_args.insert(pass.sink_args.end(), {"-filter_complex", split->rest.text, "-map",
                                               "[" + split->rest.label + "]", "-f", "null", "-"});
  return pass;
}

Task<Result<std::string>> run_chained_pass1(FfmpegRunner& runner, const std::string& input_path,
                                            const AudioStreamInfo& decoded,
                                            const std::optional<AudioStreamInfo>& graph_output,
                                            const FilterGraph& pass1, RunOptions options) {
  // Held as a local until the chain has ended, since the decode stage knows only the descriptor's
  // number.
  const UniqueFd input = co_await open_for_decode_stage(input_path);
  ChainedPass chained =
      chained_pass1(job_decode_stage(input_path, decoded, input), decoded, graph_output, pass1);
  co_return co_await run_media_tool_chain(runner, std::move(chained.stages), "ffmpeg",
                                          std::move(chained.sink_args), std::move(options));
}

ChainedPass chained_encode(PipedSource decode, const std::string& input_path,
                           const AudioStreamInfo& stream,
                           const std::optional<AudioStreamInfo>& graph_output,
                           const FilterGraph& graph, const EncodeArgs& encode_args) {
  // The file is the encode's first input (picture, subtitles, chapters, covers and tags come from
  // it), the pipe its second.
  constexpr unsigned kPipeInput = 1;
  ChainedPass pass;
  pass.stages.push_back(std::move(decode));
  std::optional<GraphStages> split;
  if (graph_output) split = split_at_drc_output(graph, stream, *graph_output, kPipeInput);
  if (!split) {
    // The text now reads the pipe, but the label is unchanged, so encode_args can map the output
    // as before.
    const FilterGraph staged{graph_reading_decode_stage(graph.text, stream.index, kPipeInput),
                             graph.label};
    pass.sink_args = with_decode_stage_input(encode_args(staged), input_path, stream);
    return pass;
  }
  pass.stages.push_back(std::move(split->drc));
  pass.sink_args = with_pipe_input(encode_args(split->rest), input_path, split->rest_input);
  return pass;
}

}  // namespace qdrc
