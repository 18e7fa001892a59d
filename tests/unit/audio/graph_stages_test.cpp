/*
 * Checks how a finished loudness graph is cut at the DRC graph's output pad, [aout], into two
 * ffmpeg processes: the first runs the DRC graph and writes raw 64-bit floats to a pipe, the
 * second reads them and runs the filters behind the cut. Each test builds a DRC graph, wraps it in
 * a first or second loudnorm pass and hands that text to split_at_drc_output, with the track, the
 * stream the DRC graph puts out and the input number the second process reads from. A graph that
 * cannot be cut there gives no value.
 */
#include "audio/graph_stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/loudness.hpp"

namespace qdrc {
namespace {

// The index equals the 1 given to build_filter_graph below, so the graph's [0:1] names this track;
// count, layout and rate agree with surround_options.
AudioStreamInfo surround_track() {
  AudioStreamInfo stream;
  stream.index = 1;
  stream.channels = 6;
  stream.channel_layout = "5.1(side)";
  stream.sample_rate = 48000;
  return stream;
}

FilterOptions surround_options() {
  FilterOptions options;
  options.channels = 6;
  options.channel_layout = "5.1(side)";
  options.sample_rate = 48000;
  return options;
}

// The track as the DRC graph leaves it: count and layout follow from the options, so stereo_output
// turns 5.1(side) into two channels, while the rate stays the track's.
AudioStreamInfo graph_output(const FilterOptions& options, const AudioStreamInfo& track) {
  AudioStreamInfo output = track;
  output.channels = filter_graph_output_channels(options);
  output.channel_layout = filter_graph_output_layout(options);
  return output;
}

// The first match counts. A missing key and a key in last place both give an empty string, which
// is how the tests show that an option is not there.
std::string value_after(const std::vector<std::string>& args, const std::string& key) {
  const auto it = std::find(args.begin(), args.end(), key);
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

TEST(GraphStages, PassOneCutsAtTheDrcOutputIntoTwoProcessesJoinedByDoubles) {
  const FilterOptions options = surround_options();
  const FilterGraph drc = build_filter_graph(options, 1);
  const FilterGraph pass1 = build_first_pass_filter(drc);
  const auto stages =
      split_at_drc_output(pass1, surround_track(), graph_output(options, surround_track()), 0);
  ASSERT_TRUE(stages.has_value());
  // The DRC graph whole, reading the decode stage's pipe, its output as raw doubles.
  const std::vector<std::string>& args = stages->drc.args;
  EXPECT_EQ(stages->drc.tool, "ffmpeg");
  EXPECT_EQ(value_after(args, "-f"), "f32le");
  EXPECT_EQ(value_after(args, "-i"), "pipe:0");
  // The graph as the stream's own filters: without the pads of its input and its output.
  const std::string graph = value_after(args, "-af");
  EXPECT_EQ("[0:1]" + graph + "[aout]", drc.text);
  EXPECT_EQ(value_after(args, "-filter_complex"), "");
  // value_after stops at the input's -f, so the output's format is compared from the end of the
  // list; the size check keeps end() - 3 in range.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"-f", "f64le", "pipe:1"}));
  EXPECT_EQ(stages->drc.failure_lead, kGraphStageFailureLead);
  // The next process reads the doubles in the graph's output layout, and runs the rest.
  EXPECT_EQ(stages->rest_input,
            (std::vector<std::string>{"-f", "f64le", "-ar", "48000", "-ch_layout", "5.1(side)",
                                      "-i", "pipe:0"}));
  EXPECT_EQ(stages->rest.label, pass1.label);
  // Putting [aout] back in place of the rest's [0:0] rebuilds the first-pass text, so the cut
  // neither drops nor adds a filter.
  EXPECT_EQ(drc.text + ";[aout]" + stages->rest.text.substr(std::string("[0:0]").size()),
            pass1.text);
  EXPECT_TRUE(stages->rest.text.starts_with("[0:0]loudnorm=")) << stages->rest.text;
}

TEST(GraphStages, TheEncodesRestReadsThePipeAsItsSecondInput) {
  FilterOptions options = surround_options();
  options.stereo_output = true;
  const FilterGraph drc = build_filter_graph(options, 1);
  LoudnormMeasurement measured{"-30.00", "-8.00", "3.00", "-40.00", "0.50"};
  const std::optional<FilterGraph> pass2 = build_second_pass_filter(drc, measured);
  ASSERT_TRUE(pass2.has_value());
  // A filter behind the second pass must go to the second process too, and its pad, tsout, becomes
  // the label in place of the pass's own.
  const FilterGraph timed{pass2->text + ";[" + pass2->label + "]asetpts=N/SR/TB[tsout]", "tsout"};
  const auto stages =
      split_at_drc_output(timed, surround_track(), graph_output(options, surround_track()), 1);
  ASSERT_TRUE(stages.has_value());
  EXPECT_TRUE(stages->rest.text.starts_with("[1:0]loudnorm=")) << stages->rest.text;
  EXPECT_TRUE(stages->rest.text.ends_with("asetpts=N/SR/TB[tsout]")) << stages->rest.text;
  EXPECT_EQ(stages->rest.label, "tsout");
  // Folded to stereo: the pipe carries two channels.
  EXPECT_EQ(value_after(stages->rest_input, "-ch_layout"), "stereo");
}

TEST(GraphStages, AGraphWithoutTheRatePinOrOfAnotherShapeStaysWhole) {
  const FilterOptions options = surround_options();
  const AudioStreamInfo track = surround_track();
  const AudioStreamInfo output = graph_output(options, track);
  FilterOptions unpinned = options;
  // A rate of 0 leaves out the aformat that ends the DRC graph. Raw doubles carry no rate of their
  // own, so the cut depends on that pin.
  unpinned.sample_rate = 0;
  EXPECT_FALSE(split_at_drc_output(build_first_pass_filter(build_filter_graph(unpinned, 1)), track,
                                   output, 0));
  // Another rate than the track's (the pin is the only rate known here).
  AudioStreamInfo other_rate = track;
  other_rate.sample_rate = 44100;
  const FilterGraph pass1 = build_first_pass_filter(build_filter_graph(options, 1));
  EXPECT_FALSE(split_at_drc_output(pass1, other_rate, other_rate, 0));
  // Nothing after the DRC graph's output, or its pad read twice.
  EXPECT_FALSE(split_at_drc_output(build_filter_graph(options, 1), track, output, 0));
  FilterGraph twice = pass1;
  twice.text += ";[aout]anull[x]";
  EXPECT_FALSE(split_at_drc_output(twice, track, output, 0));
  // A graph that is not the DRC graph.
  EXPECT_FALSE(
      split_at_drc_output({"[0:1]anull[aout];[aout]loudnorm[lnout]", "lnout"}, track, output, 0));
}

TEST(GraphStages, AnOutputWithoutLayoutIsReadByItsChannelCount) {
  FilterOptions options = surround_options();
  const FilterGraph pass1 = build_first_pass_filter(build_filter_graph(options, 1));
  AudioStreamInfo output = graph_output(options, surround_track());
  // Raw samples do not tell how many channels they interleave, so without a layout name the count
  // has to be passed with -ac.
  output.channel_layout.reset();
  const auto stages = split_at_drc_output(pass1, surround_track(), output, 0);
  ASSERT_TRUE(stages.has_value());
  EXPECT_EQ(value_after(stages->rest_input, "-ac"), "6");
  EXPECT_EQ(value_after(stages->rest_input, "-ch_layout"), "");
}

}  // namespace
}  // namespace qdrc
