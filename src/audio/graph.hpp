// The DRC filter graph: high-pass, three-band processing with the preset's speech chain, and a
// front part that adapts the channels (centre compressor, centre lift, down-mix, dialogue
// enhancement). Pure functions: no state, no I/O, safe from any thread, cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/presets.hpp"

namespace qdrc {

// A filter-graph text and the label (without brackets) of its final output pad. A stage that
// extends a graph appends ";[label]", its filters and "[its own label]".
struct FilterGraph {
  std::string text;
  std::string label;

  friend bool operator==(const FilterGraph&, const FilterGraph&) = default;
};

// The label of build_filter_graph's output pad.
inline constexpr std::string_view kDrcOutputLabel = "aout";

// The whole graph for `options`, reading stream "0:{stream_index}"; label "aout". Whether
// FFmpeg accepts it for a given source is learned only when FFmpeg runs. In surround output a
// six-channel source gets the centre lift (and, in surround dialogue mode, the centre
// compressor) in its own layout: "6.0" and "hexagonal" in theirs, "5.1(side)" for layouts
// naming "side", "5.1" otherwise; "6.0(front)", which has no centre, gets neither.
FilterGraph build_filter_graph(const FilterOptions& options, std::uint64_t stream_index);

// The channel layout of the graph's output pad: "stereo" when it folds to stereo or enhances a
// source of up to two channels; for six channels the layout of their centre lift (so "5.1" for
// six channels without layout); otherwise the source's layout or, when it has none, the one
// FFmpeg guesses for its channel count (guessed_channel_layout), none when there is no guess.
std::optional<std::string> filter_graph_output_layout(const FilterOptions& options);

// The number of channels on the graph's output pad: 2 when it folds to stereo or enhances a
// source of up to two channels, the source's count otherwise.
std::uint32_t filter_graph_output_channels(const FilterOptions& options);

// The pan filter that folds a stream to stereo, chosen from the (re-normalised) layout and the
// channel count: 7.1 fold for more than 7 channels of a "7.1" layout that is not "wide", the
// side fold for layouts naming "side", the back fold otherwise (also for unknown layouts);
// except that "7.0", with side and back pairs, takes the 7.1 fold, that the layouts with a
// front-centre pair ("6.0(front)", "6.1(front)", "7.0(front)", "7.1(wide)", "7.1(wide-side)",
// "22.2") get folds of their own that give FLC to the left and FRC to the right at the centre's
// 0.707, and that those with a back centre ("3.0(back)", "4.0", "4.1", "6.0", "6.1",
// "hexagonal", "6.1(back)", "octagonal", "22.2") give it to both sides at 0.707 of their
// surrounds' gain: no fold of a layout the probe keeps loses an ear-level channel. LFE is never
// folded, nor are 22.2's height and bottom layers. A stream without a layout (or with one the
// guard drops) is folded as the layout FFmpeg guesses for its count, in which FFmpeg decodes
// it: 8 channels as 7.1, 16 as "hexadecagonal", whose fold takes all sixteen. A count FFmpeg
// has no guess for (9 to 15 channels) is decoded without a layout and folded by channel number,
// every channel: c0 left and c1 right, c2 to both at 0.707, c3 to both at 0.5, then pairs
// (c4 left, c5 right, ...) at 0.35, an odd last channel to both at 0.25.
std::string stereo_downmix_pan(const std::optional<std::string>& channel_layout,
                               std::uint32_t channels);

// The boost factor b (0.5 to 1.75) from the dialogue boost and the per-title offset.
double boost_factor(double dialogue_boost, std::int32_t boost_offset);

}  // namespace qdrc
