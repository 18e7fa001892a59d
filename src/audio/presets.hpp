// Presets, listening modes and the options one filter graph is built from.
//
// Everything here is a pure function of its arguments: no state, no I/O, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"
#include "base/json/json.hpp"

namespace qdrc {

struct AudioStreamInfo;  // media/probe.hpp

// The three presets, mildest first. The name is the only text form a preset has.
enum class Preset { Gentle, Balanced, Strong };

// "gentle", "balanced" or "strong".
std::string_view preset_name(Preset preset);

// Reads a preset name after full Unicode lower-casing (nothing is trimmed). Any other text fails
// with the Job error "Unknown preset: {lower-cased text}". Callers that must report the failure
// as an Other error (the preview command) re-wrap the payload: AppError::other(e.payload()).
Result<Preset> parse_preset(std::string_view text);

// JSON form: written as a JSON string holding the name (compact and pretty writers alike).
json::Ordered preset_to_json(Preset preset);

// JSON form, reading (a field reader for json::RecordReader): a JSON string equal to one of the
// names (exact case), or an object with exactly one member whose key is a name and whose value
// is null. Other names fail with "unknown variant `x`, expected one of `gentle`, `balanced`,
// `strong`", other shapes with the reader's errors for an enumeration (json::read_variant);
// positions as json.hpp.
json::ReadResult<Preset> read_preset(const json::Node& node);

// The three switches of the queue options that shape the graph (the job layer copies them
// from its ProcessQueueOptions; the preview command from its request).
struct FilterSwitches {
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;
};

// Everything build_filter_graph needs for one run. A plain value; never serialised.
struct FilterOptions {
  std::optional<std::string> channel_layout;  // as the probe stored it (already normalised)
  double dialogue_boost = 50.0;               // >= 0; values above 100 kept as given
  std::int32_t boost_offset = 0;              // percent, kept as given
  std::uint32_t channels = 2;
  // The source's rate, which the graph's output keeps; 0 when not known (no rate is pinned).
  std::uint32_t sample_rate = 0;
  bool stereo_output = false;  // the listening mode lower-cases to exactly "stereo"
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;
  Preset preset = Preset::Balanced;

  friend bool operator==(const FilterOptions&, const FilterOptions&) = default;
};

// Gathers the options for one run. Cannot fail. A negative boost is stored as 0; the listening
// mode is lower-cased (full Unicode, not trimmed) and selects stereo output only when it is
// exactly "stereo"; channels, layout and sample rate are copied from the stream.
FilterOptions build_filter_options(Preset preset, std::int32_t dialogue_boost,
                                   std::int32_t boost_offset, std::string_view listening_mode,
                                   const AudioStreamInfo& stream, const FilterSwitches& switches);

// The same from the stream's two fields alone (for callers without an AudioStreamInfo); the
// sample rate stays unknown.
FilterOptions build_filter_options(Preset preset, std::int32_t dialogue_boost,
                                   std::int32_t boost_offset, std::string_view listening_mode,
                                   std::uint32_t channels,
                                   const std::optional<std::string>& channel_layout,
                                   const FilterSwitches& switches);

}  // namespace qdrc
