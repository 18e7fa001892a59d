/*
 * Checks how a job's preset and listening settings become FilterOptions. User text goes through
 * parse_preset, which ignores case, while stored JSON goes through read_preset, which does not;
 * both end in the same Preset value. build_filter_options then combines the preset with the boost,
 * the listening mode, the switches and the channel data of an AudioStreamInfo. The expected
 * messages are exact, so a change of wording breaks them.
 */
#include "audio/presets.hpp"

#include <gtest/gtest.h>

#include "base/errors/error.hpp"
#include "media/probe.hpp"

namespace qdrc {
namespace {

TEST(ParsePreset, AcceptsNamesInAnyCase) {
  EXPECT_EQ(*parse_preset("gentle"), Preset::Gentle);
  EXPECT_EQ(*parse_preset("Balanced"), Preset::Balanced);
  EXPECT_EQ(*parse_preset("STRONG"), Preset::Strong);
}

// The text is lower-cased but not trimmed before the lookup, so the message for " gentle" has two
// spaces. Bytes that aren't valid UTF-8 pass through unchanged.
TEST(ParsePreset, RefusesOtherTextsWithLowerCasedMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c :
       {Case{" gentle", "Unknown preset:  gentle"}, Case{"", "Unknown preset: "},
        Case{"Extreme", "Unknown preset: extreme"}, Case{"gentle\n", "Unknown preset: gentle\n"},
        // Full Unicode lower-casing, not only A to Z.
        Case{"ÉNORME", "Unknown preset: énorme"}, Case{"\xff\xfe", "Unknown preset: \xff\xfe"}}) {
    Result<Preset> result = parse_preset(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().kind(), ErrorKind::Job);
    EXPECT_EQ(result.error().payload(), c.message);
    EXPECT_EQ(app_error_message(result.error()), "Job error: " + c.message);
  }
}

TEST(PresetName, RoundTrips) {
  for (Preset p : {Preset::Gentle, Preset::Balanced, Preset::Strong}) {
    EXPECT_EQ(*parse_preset(preset_name(p)), p);
  }
  EXPECT_EQ(preset_name(Preset::Balanced), "balanced");
}

AudioStreamInfo stream(unsigned channels, std::optional<std::string> layout) {
  AudioStreamInfo s;
  s.channels = channels;
  s.channel_layout = std::move(layout);
  s.index = 3;
  return s;
}

// A negative boost becomes 0, yet 150 passes uncapped, and the offset of -700 goes through as it
// is.
TEST(BuildFilterOptions, Boost) {
  const AudioStreamInfo s = stream(2, "stereo");
  EXPECT_EQ(build_filter_options(Preset::Gentle, -10, 0, "surround", s, {}).dialogue_boost, 0.0);
  EXPECT_EQ(build_filter_options(Preset::Gentle, 0, 0, "surround", s, {}).dialogue_boost, 0.0);
  EXPECT_EQ(build_filter_options(Preset::Gentle, 150, 0, "surround", s, {}).dialogue_boost, 150.0);
  EXPECT_EQ(build_filter_options(Preset::Gentle, 50, -700, "surround", s, {}).boost_offset, -700);
}

// The word must match whole, apart from case; other texts, including mono and the empty one, mean
// no stereo output rather than an error.
TEST(BuildFilterOptions, ListeningMode) {
  const AudioStreamInfo s = stream(6, "5.1");
  for (const char* mode : {"stereo", "Stereo", "STEREO"}) {
    EXPECT_TRUE(build_filter_options(Preset::Gentle, 50, 0, mode, s, {}).stereo_output) << mode;
  }
  for (const char* mode : {"stereo ", "surround", "", " stereo", "mono"}) {
    EXPECT_FALSE(build_filter_options(Preset::Gentle, 50, 0, mode, s, {}).stereo_output) << mode;
  }
}

TEST(BuildFilterOptions, CopiesStreamSwitchesAndPreset) {
  FilterSwitches switches;
  switches.dialogue_enhance = true;
  switches.night_mode = true;
  FilterOptions o =
      build_filter_options(Preset::Strong, 70, 15, "surround", stream(6, "5.1(side)"), switches);
  EXPECT_EQ(o.preset, Preset::Strong);
  EXPECT_EQ(o.channels, 6u);
  EXPECT_EQ(o.channel_layout, "5.1(side)");
  EXPECT_EQ(o.dialogue_boost, 70.0);
  EXPECT_EQ(o.boost_offset, 15);
  EXPECT_TRUE(o.dialogue_enhance);
  EXPECT_FALSE(o.surround_dialogue_mode);
  EXPECT_TRUE(o.night_mode);

  // A missing layout stays missing instead of being derived from the six channels, and default
  // switches leave all three modes off.
  FilterOptions none =
      build_filter_options(Preset::Gentle, 50, 0, "stereo", stream(6, std::nullopt), {});
  EXPECT_FALSE(none.channel_layout.has_value());
  EXPECT_FALSE(none.dialogue_enhance || none.surround_dialogue_mode || none.night_mode);
}

TEST(PresetJson, WritesName) {
  EXPECT_EQ(json::write_compact(preset_to_json(Preset::Strong)), "\"strong\"");
  EXPECT_EQ(json::write_pretty(preset_to_json(Preset::Gentle)), "\"gentle\"");
}

// A preset may be a bare string or an object whose single member is null. The same reader serves
// raw text and an already parsed value.
TEST(PresetJson, ReadsStringOrUnitObject) {
  for (const char* text : {"\"balanced\"", "{\"balanced\": null}", " {\"balanced\":null} "}) {
    auto read = json::read_document(text, read_preset);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
    EXPECT_EQ(*read, Preset::Balanced);
  }
  auto parsed = json::parse("{\"strong\":null}");
  ASSERT_TRUE(parsed.ok());
  auto from_value = json::read_value(*parsed, read_preset);
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, Preset::Strong);
}

// Stored names must match in lower case exactly, unlike parse_preset's input. Column 10 is the
// closing quote of the name in both unknown-variant cases.
TEST(PresetJson, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{"\"Balanced\"",
                "unknown variant `Balanced`, expected one of `gentle`, `balanced`, `strong` at "
                "line 1 column 10"},
           Case{"{\"extreme\": null}",
                "unknown variant `extreme`, expected one of `gentle`, `balanced`, `strong` at "
                "line 1 column 10"},
           // A document holds an enumeration as a string or a one-member object; anything else is
           // not even a value of that shape.
           Case{"2", "expected value at line 1 column 1"},
       }) {
    auto read = json::read_document(c.text, read_preset);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
  // These check refusal alone, without the message. The member's value has to be null, and there
  // has to be exactly one member, since two would leave the choice open.
  for (const char* text :
       {"null", "[\"gentle\"]", "{\"gentle\": 1}", "{}", "{\"gentle\": null, \"strong\": null}"}) {
    EXPECT_FALSE(json::read_document(text, read_preset).ok()) << text;
  }
}

}  // namespace
}  // namespace qdrc
