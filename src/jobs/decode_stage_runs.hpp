// The decode stage (media/decode_stage.hpp) as a job's runs use it: the input opened for it,
// and each pass as the chain of processes behind it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "base/async/runtime.hpp"
#include "base/files/unique_fd.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

// The job's input, opened for its decode stage on the input's file-call lane; invalid when it
// cannot be opened (the stage then reads the file by its name, and fails with the cause if that
// fails too).
Task<UniqueFd> open_for_decode_stage(const std::string& input_path);

// The decode stage of a job's run, reading `input` when it is open.
PipedSource job_decode_stage(const std::string& input_path, const AudioStreamInfo& stream,
                             const UniqueFd& input);

// Pass 1 reading the decode stage's pipe: its input, the graph (reading the pipe), null output.
std::vector<std::string> staged_pass1_args(const AudioStreamInfo& stream, const FilterGraph& pass1);

// A pass as a chain of processes: the stages before the last tool, and the last tool's arguments.
struct ChainedPass {
  std::vector<PipedSource> stages;
  std::vector<std::string> sink_args;
};

// Pass 1 as the decode stage, the DRC graph's process and loudnorm's (audio/graph_stages.hpp),
// when the graph's output (`graph_output`, at the source's rate) is known and the graph cuts
// there; else the decode stage and the whole graph in one process (staged_pass1_args).
ChainedPass chained_pass1(PipedSource decode, const AudioStreamInfo& stream,
                          const std::optional<AudioStreamInfo>& graph_output,
                          const FilterGraph& pass1);

// Pass 1 (`pass1`, a measuring stage after the DRC graph) run as chained_pass1 builds it, the
// job's input opened for its decode stage: the last tool's output, as run_media_tool_chain
// answers it.
Task<Result<std::string>> run_chained_pass1(FfmpegRunner& runner, const std::string& input_path,
                                            const AudioStreamInfo& decoded,
                                            const std::optional<AudioStreamInfo>& graph_output,
                                            const FilterGraph& pass1, RunOptions options);

// The encode's arguments around the audio graph it runs (its text and output label), the file
// `input_path` as its first input.
using EncodeArgs = std::function<std::vector<std::string>(const FilterGraph& graph)>;

// The encode as the decode stage, the DRC graph's process and the encode's own (the rest of the
// graph, the codec and the container, the DRC graph's pipe its second input) when the graph cuts
// there as in pass 1; else the decode stage and the encode with the whole graph. Loudnorm's
// dynamic second pass costs several times the DRC graph: beside it, the graph's own core makes
// most of the difference.
ChainedPass chained_encode(PipedSource decode, const std::string& input_path,
                           const AudioStreamInfo& stream,
                           const std::optional<AudioStreamInfo>& graph_output,
                           const FilterGraph& graph, const EncodeArgs& encode_args);

}  // namespace qdrc
