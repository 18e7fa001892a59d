/*
 * Maps presets to and from their names and JSON, and gathers the options one filter graph is built
 * from. A single name table serves both directions, and a preset's place in it is its enum value.
 * Both build_filter_options overloads end in the same code, so a rule changed there reaches
 * callers with and without an AudioStreamInfo.
 */
#include "audio/presets.hpp"

#include <array>

#include "base/text/text.hpp"
#include "media/probe.hpp"

namespace qdrc {

namespace {

// Indexed by the enum value (Gentle 0, Balanced 1, Strong 2), so the order must follow the
// declaration of Preset. A value added to the enum alone would make preset_name read past the end.
constexpr std::array<std::string_view, 3> kPresetNames = {"gentle", "balanced", "strong"};

std::optional<Preset> preset_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kPresetNames.size(); ++i) {
    if (kPresetNames[i] == name) return static_cast<Preset>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view preset_name(Preset preset) {
  return kPresetNames[static_cast<std::size_t>(preset)];
}

Result<Preset> parse_preset(std::string_view text) {
  // The lookup compares exactly, so the case is dropped first: "Strong" gives Preset::Strong,
  // while "LOUD" fails with "Unknown preset: loud".
  std::string lowered = unicode_to_lower(text);
  if (auto preset = preset_by_name(lowered)) return *preset;
  return AppError::job("Unknown preset: " + lowered);
}

json::Ordered preset_to_json(Preset preset) {
  return std::string(preset_name(preset));
}

json::ReadResult<Preset> read_preset(const json::Node& node) {
  json::ReadResult<std::size_t> index = json::read_variant(node, kPresetNames);
  if (!index) return std::move(index).error();
  return static_cast<Preset>(*index);
}

FilterOptions build_filter_options(Preset preset, std::int32_t dialogue_boost,
                                   std::int32_t boost_offset, std::string_view listening_mode,
                                   std::uint32_t channels,
                                   const std::optional<std::string>& channel_layout,
                                   const FilterSwitches& switches) {
  FilterOptions options;
  options.stereo_output = unicode_to_lower(listening_mode) == "stereo";
  options.dialogue_boost = dialogue_boost > 0 ? static_cast<double>(dialogue_boost) : 0.0;
  options.boost_offset = boost_offset;
  options.channels = channels;
  options.channel_layout = channel_layout;
  options.dialogue_enhance = switches.dialogue_enhance;
  options.surround_dialogue_mode = switches.surround_dialogue_mode;
  options.night_mode = switches.night_mode;
  options.preset = preset;
  return options;
}

FilterOptions build_filter_options(Preset preset, std::int32_t dialogue_boost,
                                   std::int32_t boost_offset, std::string_view listening_mode,
                                   const AudioStreamInfo& stream, const FilterSwitches& switches) {
  FilterOptions options = build_filter_options(preset, dialogue_boost, boost_offset, listening_mode,
                                               stream.channels, stream.channel_layout, switches);
  // The call above leaves the rate at 0, meaning unknown, so it is filled in afterwards.
  options.sample_rate = stream.sample_rate;
  return options;
}

}  // namespace qdrc
