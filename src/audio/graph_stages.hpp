// A pass's graph cut at the DRC graph's output into two processes joined by a pipe: the DRC
// graph in one (reading the decode stage's pipe), what follows it (loudnorm, which costs more
// than the DRC graph itself: pass 1's measure, or the encode's second pass before the codec) in
// the next. A filter graph runs its filters one after another on one thread; the two halves run
// at once, each on a core of its own.
//
// The pipe carries 64-bit floats at the graph's output rate, in its layout: loudnorm takes
// doubles, so the one graph handed it doubles at that point too, and no sample changes on the
// way.
//
// Pure functions, any thread, never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

// The two halves of a pass.
struct GraphStages {
  // The DRC graph's process: reads the decode stage's pipe on its standard input, runs the graph
  // as the filters of its one stream ("-af"), writes the graph's output to its standard output
  // as raw doubles.
  PipedSource drc;
  // The input arguments of the next process for that pipe: "-f f64le -ar {rate} -ch_layout
  // {layout}" ("-ac {channels}" without a layout) "-i pipe:0".
  std::vector<std::string> rest_input;
  // The rest of the pass's graph, reading the pipe as input `pipe_input` ("[{pipe_input}:0]");
  // its output label is the whole graph's.
  FilterGraph rest;
};

// The words that lead a run's failure when the DRC graph's process caused it.
inline constexpr std::string_view kGraphStageFailureLead = "Processing the audio track failed";

// `pass` (a graph built on build_filter_graph reading the file's stream `source.index`, extended
// after its "aout" pad) cut there. `output` is the DRC graph's output as filter_graph_output_*
// tell it, at the source's rate. Nothing when the graph is not of that shape (the track read once,
// at its start; the "aout" pad once out and once in), or when the graph
// does not hand out the source's rate (only the pinned rate is known here): the caller then runs
// the pass as one graph.
std::optional<GraphStages> split_at_drc_output(const FilterGraph& pass,
                                               const AudioStreamInfo& source,
                                               const AudioStreamInfo& output, unsigned pipe_input);

}  // namespace qdrc
