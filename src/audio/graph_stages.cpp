#include "audio/graph_stages.hpp"

#include "media/decode_stage.hpp"

namespace qdrc {

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::optional<GraphStages> split_at_drc_output(const FilterGraph& pass,
                                               const AudioStreamInfo& source,
                                               const AudioStreamInfo& output, unsigned pipe_input) {
  const std::string pad = "[" + std::string(kDrcOutputLabel) + "]";
  const std::string cut = pad + ";" + pad;
  const std::size_t at = pass.text.find(cut);
  // The pad once as the DRC graph's output and once as the next filter's input, nowhere else.
  if (at == std::string::npos || count_of(pass.text, pad) != 2) return std::nullopt;
  const std::string rate_pin = ",aformat=sample_rates=" + std::to_string(source.sample_rate) + pad;
  if (source.sample_rate == 0 || output.sample_rate != source.sample_rate ||
      at + pad.size() < rate_pin.size() ||
      pass.text.compare(at + pad.size() - rate_pin.size(), rate_pin.size(), rate_pin) != 0) {
    return std::nullopt;
  }
  if (!output.channel_layout && output.channels == 0) return std::nullopt;
  // The DRC graph reads the track once, at its start: the pipe's one stream is then the graph's
  // one input, and the graph runs as the stream's own filters.
  const std::string track_pad = "[0:" + std::to_string(source.index) + "]";
  const std::string drc_text = pass.text.substr(0, at);
  if (!drc_text.starts_with(track_pad) || count_of(drc_text, track_pad) != 1) return std::nullopt;
  GraphStages stages;
  stages.drc.tool = "ffmpeg";
  stages.drc.args = {"-hide_banner", "-nostdin"};
  const std::vector<std::string> input = decode_stage_input_args(source);
  stages.drc.args.insert(stages.drc.args.end(), input.begin(), input.end());
  stages.drc.args.insert(stages.drc.args.end(),
                         {"-af", drc_text.substr(track_pad.size()), "-f", "f64le", "pipe:1"});
  stages.drc.failure_lead = std::string(kGraphStageFailureLead);
  stages.rest_input = raw_pipe_input_args("f64le", output);
  stages.rest.text = "[" + std::to_string(pipe_input) + ":0]" + pass.text.substr(at + cut.size());
  stages.rest.label = pass.label;
  return stages;
}

}  // namespace qdrc
