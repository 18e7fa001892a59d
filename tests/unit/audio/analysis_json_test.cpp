/*
 * Pins the JSON text written for an audio analysis and the reader that takes such text back. A
 * hand-made sample is serialized in the compact and pretty layouts and compared character for
 * character, then the same output is read again and compared by value. The remaining tests hand
 * the reader documents written by hand: shapes it accepts, such as arrays in place of objects and
 * left-out optional fields, and near misses it refuses. These reads go through one helper, so bad
 * syntax and a wrong shape both show up as a failed result.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/analyze.hpp"

namespace qdrc {
namespace {

// The numbers exercise the formatting: 120.0 must keep its fraction, and 33.333333333333336 needs
// its 17 digits to read back as the same double. The cached flag is left alone because CompactForm
// expects its default, false.
AudioAnalysis sample_analysis() {
  AudioAnalysis analysis;
  analysis.duration_secs = 120.0;
  analysis.segments = {{SegmentKind::Quiet, 0.0, -40.5, -20.0, -45.25},
                       {SegmentKind::DialogueMusic, 33.333333333333336, -21.0, -1.5, -30.0}};
  // The suggestion is written by hand because suggest_preset needs a loud segment and would give
  // nothing for the two above.
  analysis.suggested_preset = PresetSuggestion{Preset::Balanced, "medium", 24.5, 6.0,
                                               "Moderate dynamic range (24 dB spread)"};
  return analysis;
}

json::ReadResult<AudioAnalysis> read_analysis(std::string_view text) {
  return json::read_document(text, audio_analysis_reader());
}

// Key order and number format are part of the expected text, so reordering the written fields
// fails here even though the reader accepts keys in another order.
TEST(AnalysisJsonTest, CompactForm) {
  EXPECT_EQ(serialize_audio_analysis(sample_analysis()),
            R"j({"duration_secs":120.0,"segments":[{"kind":"quiet","start_secs":0.0,)j"
            R"j("mean_volume_db":-40.5,"max_volume_db":-20.0,"speech_band_mean_db":-45.25},)j"
            R"j({"kind":"dialogue_music","start_secs":33.333333333333336,"mean_volume_db":-21.0,)j"
            R"j("max_volume_db":-1.5,"speech_band_mean_db":-30.0}],"cached":false,)j"
            R"j("suggested_preset":{"preset":"balanced","confidence":"medium",)j"
            R"j("dynamic_range_db":24.5,"speech_deficit_db":6.0,)j"
            R"j("reason":"Moderate dynamic range (24 dB spread)"}})j");
}

// A missing suggestion leaves its key out instead of writing null, an empty list stays on one line
// as [], and the text ends without a newline.
TEST(AnalysisJsonTest, PrettyFormAndNoSuggestion) {
  AudioAnalysis analysis;
  analysis.duration_secs = 30.0;
  analysis.cached = true;
  EXPECT_EQ(serialize_audio_analysis(analysis, JsonLayout::Pretty),
            "{\n  \"duration_secs\": 30.0,\n  \"segments\": [],\n  \"cached\": true\n}");
  analysis.segments = {{SegmentKind::Loud, 10.0, -3.0, 0.0, -9.5}};
  EXPECT_EQ(serialize_audio_analysis(analysis, JsonLayout::Pretty),
            "{\n  \"duration_secs\": 30.0,\n  \"segments\": [\n    {\n      \"kind\": \"loud\",\n"
            "      \"start_secs\": 10.0,\n      \"mean_volume_db\": -3.0,\n"
            "      \"max_volume_db\": 0.0,\n      \"speech_band_mean_db\": -9.5\n    }\n  ],\n"
            "  \"cached\": true\n}");
  // Serialized by itself, the suggestion starts at indentation zero, with no trace of the analysis
  // around it.
  EXPECT_EQ(serialize_preset_suggestion(*sample_analysis().suggested_preset, JsonLayout::Pretty),
            "{\n  \"preset\": \"balanced\",\n  \"confidence\": \"medium\",\n"
            "  \"dynamic_range_db\": 24.5,\n  \"speech_deficit_db\": 6.0,\n"
            "  \"reason\": \"Moderate dynamic range (24 dB spread)\"\n}");
}

// JSON has no way to write infinity or NaN. Null keeps the document valid, but the loss is
// one-way: the reader refuses null where it expects duration_secs.
TEST(AnalysisJsonTest, NonFiniteNumbersAreNull) {
  PreviewSegment segment{SegmentKind::Typical, 0.0, -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 1.0};
  EXPECT_EQ(serialize_preview_segment(segment),
            R"j({"kind":"typical","start_secs":0.0,"mean_volume_db":null,"max_volume_db":null,)j"
            R"j("speech_band_mean_db":1.0})j");
}

// The comparison is exact, so a serializer that rounded 33.333333333333336 to fewer digits would
// fail in both layouts.
TEST(AnalysisJsonTest, BothFormsReadBack) {
  const AudioAnalysis analysis = sample_analysis();
  for (auto layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
    auto read = read_analysis(serialize_audio_analysis(analysis, layout));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, analysis);
  }
}

// Left-out fields take defaults: cached is false, the suggestion is empty and speech_band_mean_db
// is 0.0. Unknown keys are skipped together with whatever is nested in them.
TEST(AnalysisJsonTest, ReaderDefaultsAndShapes) {
  auto minimal = read_analysis(
      R"j({"segments":[{"max_volume_db":-1,"kind":"loud","start_secs":12,"mean_volume_db":-9,)j"
      R"j("extra":[1,{"x":null}]}],"duration_secs":60})j");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->duration_secs, 60.0);
  EXPECT_FALSE(minimal->cached);
  EXPECT_FALSE(minimal->suggested_preset);
  ASSERT_EQ(minimal->segments.size(), 1u);
  EXPECT_EQ(minimal->segments[0],
            (PreviewSegment{SegmentKind::Loud, 12.0, -9.0, -1.0, 0.0}));  // 12 reads as 12.0

  // An explicit null suggestion equals a left-out one. The cached field has no such allowance:
  // null there is refused in ReaderRefusals.
  auto null_suggestion =
      read_analysis(R"j({"duration_secs":60.0,"segments":[],"suggested_preset":null})j");
  ASSERT_TRUE(null_suggestion);
  EXPECT_FALSE(null_suggestion->suggested_preset);

  // Arrays are read by position: duration, segments, cached, suggestion. A segment array may stop
  // after four values, as the quiet one does, and its speech level is then 0.0. A kind may also be
  // an object with one key and a null value.
  auto arrays =
      read_analysis(R"j([45.5,[["quiet",0,-50,-30],[{"typical":null},10,-20,-5,-25]],true,)j"
                    R"j(["strong","whatever",40,1.5,"r"]])j");
  ASSERT_TRUE(arrays) << arrays.error().message;
  EXPECT_TRUE(arrays->cached);
  EXPECT_EQ(arrays->segments[0], (PreviewSegment{SegmentKind::Quiet, 0, -50, -30, 0.0}));
  EXPECT_EQ(arrays->segments[1], (PreviewSegment{SegmentKind::Typical, 10, -20, -5, -25}));
  ASSERT_TRUE(arrays->suggested_preset);
  EXPECT_EQ(*arrays->suggested_preset,
            (PresetSuggestion{Preset::Strong, "whatever", 40.0, 1.5, "r"}));

  auto preset_object = read_analysis(
      R"j({"duration_secs":1,"segments":[],"suggested_preset":{"preset":{"gentle":null},)j"
      R"j("confidence":"high","dynamic_range_db":1,"speech_deficit_db":2,"reason":"x"}})j");
  ASSERT_TRUE(preset_object) << preset_object.error().message;
  EXPECT_EQ(preset_object->suggested_preset->preset, Preset::Gentle);
}

// Several entries differ from a readable document in one detail, which shows where the reader's
// tolerance ends: a segment array may hold four or five values, but not three or six.
TEST(AnalysisJsonTest, ReaderRefusals) {
  const char* bad[] = {
      R"j({"segments":[]})j",                       // no duration_secs
      R"j({"duration_secs":1})j",                   // no segments
      R"j({"duration_secs":null,"segments":[]})j",  // null is no number
      R"j({"duration_secs":"1","segments":[]})j",
      R"j({"duration_secs":1,"segments":{}})j",
      R"j({"duration_secs":1,"duration_secs":2,"segments":[]})j",  // repeated key
      R"j({"duration_secs":1,"segments":[],"cached":null})j",
      R"j([1,[]])j",  // array must hold all four
      R"j([1,[],false,null,5])j",
      R"j({"duration_secs":1,"segments":[["Quiet",0,-1,-1]]})j",  // letter case counts
      R"j({"duration_secs":1,"segments":[["noisy",0,-1,-1]]})j",
      R"j({"duration_secs":1,"segments":[[5,0,-1,-1]]})j",
      R"j({"duration_secs":1,"segments":[["quiet",0,-1]]})j",
      R"j({"duration_secs":1,"segments":[["quiet",0,-1,-1,0,0]]})j",
      R"j({"duration_secs":1,"segments":[{"kind":"quiet","start_secs":0,"mean_volume_db":-1}]})j",
      R"j({"duration_secs":1,"segments":[],"suggested_preset":{"preset":"Balanced",)j"
      R"j("confidence":"high","dynamic_range_db":1,"speech_deficit_db":2,"reason":"x"}})j",
      R"j({"duration_secs":1,"segments":[],"suggested_preset":{"preset":"balanced",)j"
      R"j("confidence":"high","dynamic_range_db":1,"speech_deficit_db":2}})j",
      R"j("analysis")j",
      R"j({"duration_secs":1,"segments":[]} x)j",
  };
  // The message is left unchecked; the streamed text tells which entry was wrongly accepted.
  for (const char* text : bad) EXPECT_FALSE(read_analysis(text)) << text;
}

TEST(AnalysisJsonTest, SegmentKindTexts) {
  EXPECT_EQ(segment_kind_name(SegmentKind::Quiet), "quiet");
  EXPECT_EQ(segment_kind_name(SegmentKind::Typical), "typical");
  EXPECT_EQ(segment_kind_name(SegmentKind::Loud), "loud");
  EXPECT_EQ(segment_kind_name(SegmentKind::DialogueMusic), "dialogue_music");
  // Quotes turn the bare name into a complete JSON string document. Reading it back ties the
  // writer's and the reader's spellings together, so changing one alone fails here.
  for (auto kind :
       {SegmentKind::Quiet, SegmentKind::Typical, SegmentKind::Loud, SegmentKind::DialogueMusic}) {
    auto node = json::parse_document("\"" + segment_kind_name(kind) + "\"");
    ASSERT_TRUE(node);
    auto read = read_segment_kind(*node);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, kind);
  }
}

}  // namespace
}  // namespace qdrc
