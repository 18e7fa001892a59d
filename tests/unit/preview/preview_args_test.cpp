/*
 * Checks the ffmpeg argument lists and the JSON of the preview feature without running ffmpeg.
 * preview_trim_window turns a job's filter graph and a start time into a seek, a read length and a
 * graph that ends in the trimmed clip; the clip and loudness builders take those values over. The
 * expected lists are compared whole or as a tail, because ffmpeg applies an option to the file
 * that follows it and a changed order can change the meaning. The JSON tests cover the result sent
 * out and the request read in, which may be an object or a positional array.
 */
#include "preview/preview.hpp"

#include "media/encode.hpp"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

namespace qdrc {
namespace {

using Args = std::vector<std::string>;

// The text ends in the output label and the label is also kept bare, without brackets; the
// functions under test add the brackets when they attach to it.
const FilterGraph kJobGraph{"[0:1]highpass=f=80[aout]", "aout"};

TEST(PreviewTrimWindowTest, PreRollClipAndTail) {
  const struct {
    double start, seek, duration;
    const char* trim_start;
  } cases[] = {
      {0.0, 0.0, 50.0, "0.000"},    {12.25, 0.0, 62.25, "12.250"}, {30.0, 0.0, 80.0, "30.000"},
      {95.5, 65.5, 80.0, "30.000"}, {100.0, 70.0, 80.0, "30.000"},
  };
  for (const auto& c : cases) {
    const PreviewWindow window = preview_trim_window(kJobGraph, c.start);
    EXPECT_EQ(window.seek_secs, c.seek) << c.start;
    EXPECT_EQ(window.duration_secs, c.duration) << c.start;
    EXPECT_EQ(window.graph.label, "previewout");
    // The cut comes after the job's filters, so they have already worked through the lead-in when
    // the clip begins. asetpts then lets the clip's time start at 0. The trim start counts from
    // the seek point and not from the start of the file.
    EXPECT_EQ(window.graph.text, std::string("[0:1]highpass=f=80[aout];[aout]atrim=start=") +
                                     c.trim_start +
                                     ":duration=20.000,asetpts=PTS-STARTPTS[previewout]");
  }
}

TEST(AddFilterMapArgsTest, AppendsGraphAndLabel) {
  Args args = {"-x"};
  add_filter_map_args(args, kJobGraph);
  // The pair is added behind what is already in the list, and the label gets its brackets here.
  EXPECT_EQ(args, (Args{"-x", "-filter_complex", kJobGraph.text, "-map", "[aout]"}));
}

TEST(BuildClipArgsTest, AudioOnlyUnprocessed) {
  // Without a graph the audio stream index 1 is mapped directly as 0:1 and the bit rate is 128k.
  // -ss and -t stand before -i, so they limit what is read from the input. Times are written with
  // three decimals.
  EXPECT_EQ(build_clip_args("/in.mkv", 95.5, 20.0, "/p/o.m4a", std::nullopt, std::nullopt, 1, true),
            (Args{"-y",
                  "-hide_banner",
                  "-nostdin",
                  "-ss",
                  "95.500",
                  "-t",
                  "20.000",
                  "-i",
                  "/in.mkv",
                  "-vn",
                  "-sn",
                  "-dn",
                  "-map_chapters",
                  "-1",
                  "-map_metadata",
                  "-1",
                  "-map",
                  "0:1",
                  "-c:a",
                  "aac",
                  "-ac",
                  "2",
                  "-b:a",
                  "128k",
                  "/p/o.m4a"}));
}

TEST(BuildClipArgsTest, AudioOnlyProcessedUsesTheWindow) {
  const PreviewWindow window = preview_trim_window(kJobGraph, 95.5);
  // With a graph the sound is mapped from its label, so stream index 1 does not show up in a map
  // of its own, and the bit rate rises to 192k. -t covers the whole window of 80 seconds; the
  // graph itself cuts the result to 20.
  EXPECT_EQ(build_clip_args("/in.mkv", window.seek_secs, window.duration_secs, "/p/x.m4a",
                            window.graph, std::nullopt, 1, true),
            (Args{"-y",
                  "-hide_banner",
                  "-nostdin",
                  "-ss",
                  "65.500",
                  "-t",
                  "80.000",
                  "-i",
                  "/in.mkv",
                  "-vn",
                  "-sn",
                  "-dn",
                  "-map_chapters",
                  "-1",
                  "-map_metadata",
                  "-1",
                  "-filter_complex",
                  window.graph.text,
                  "-map",
                  "[previewout]",
                  "-c:a",
                  "aac",
                  "-ac",
                  "2",
                  "-b:a",
                  "192k",
                  "/p/x.m4a"}));
}

// The picture is copied with time stamps filled in where the source has none; the sound is
// AAC stereo, which the page's player decodes whatever the source's codec.
TEST(BuildClipArgsTest, UnprocessedWithVideoCopiesThePictureAndEncodesStereoAac) {
  // Video index 0 appears twice below, in the map 0:0 and in the stream metadata source 0:s:0, and
  // the two have to name the same stream.
  VideoStreamInfo video;
  video.index = 0;
  EXPECT_EQ(build_clip_args("/in.mkv", 0.0, 20.0, "/p/o.mkv", std::nullopt, video, 2, false),
            (Args{"-y",       "-hide_banner",
                  "-nostdin", "-fflags",
                  "+genpts",  "-ss",
                  "0.000",    "-t",
                  "20.000",   "-i",
                  "/in.mkv",  "-map",
                  "0:0",      "-c:v",
                  "copy",     "-map",
                  "0:2",      "-c:a",
                  "aac",      "-ac",
                  "2",        "-b:a",
                  "128k",     "-map_metadata",
                  "0",        "-map_metadata:s:v:0",
                  "0:s:0",    "-map_chapters",
                  "-1",       "/p/o.mkv"}));
  // A rotated source keeps its rotation tag, exactly as the encode writes it.
  video.rotation = 90;
  Args metadata;
  add_metadata_args(metadata, video);
  const Args rotated =
      build_clip_args("/in.mkv", 0.0, 20.0, "/p/o.mkv", std::nullopt, video, 2, false);
  // The list ends in -map_chapters, -1 and the output path, so the metadata arguments are the
  // stretch just before those three. Taking the expected part from add_metadata_args ties the
  // preview to the encode without spelling the arguments out again.
  EXPECT_EQ(
      Args(rotated.end() - 3 - static_cast<std::ptrdiff_t>(metadata.size()), rotated.end() - 3),
      metadata);
  // A clip that is not audio-only but has no video keeps the timestamp flag and the global
  // metadata. It loses the video map, the copy codec and the per-stream metadata, and audio index
  // 0 becomes the map 0:0.
  EXPECT_EQ(build_clip_args("/in.mkv", 0.0, 20.0, "/p/o.mkv", std::nullopt, std::nullopt, 0, false),
            (Args{"-y",       "-hide_banner",
                  "-nostdin", "-fflags",
                  "+genpts",  "-ss",
                  "0.000",    "-t",
                  "20.000",   "-i",
                  "/in.mkv",  "-map",
                  "0:0",      "-c:a",
                  "aac",      "-ac",
                  "2",        "-b:a",
                  "128k",     "-map_metadata",
                  "0",        "-map_chapters",
                  "-1",       "/p/o.mkv"}));
}

TEST(BuildVideoPreviewArgsTest, ProcessedWithVideo) {
  VideoStreamInfo video;
  // An index other than 0 shows that the map and the metadata source follow the stream, while the
  // output side stays s:v:0 because the clip has a single video stream.
  video.index = 1;
  EXPECT_EQ(build_video_preview_args("/in.mkv", 12.25, 20.0, "/p/x.mkv", kJobGraph, video),
            (Args{"-y",
                  "-hide_banner",
                  "-fflags",
                  "+genpts",
                  "-ss",
                  "12.250",
                  "-t",
                  "20.000",
                  "-i",
                  "/in.mkv",
                  "-map",
                  "0:1",
                  "-c:v",
                  "copy",
                  "-filter_complex",
                  kJobGraph.text,
                  "-map",
                  "[aout]",
                  "-c:a",
                  "aac",
                  "-profile:a",
                  "aac_low",
                  "-b:a",
                  "192k",
                  "-ac",
                  "2",
                  "-map_metadata",
                  "0",
                  "-map_metadata:s:v:0",
                  "0:s:1",
                  "-map_chapters",
                  "-1",
                  "/p/x.mkv"}));
  // An .mp4 output adds arguments that the .mkv list above does not have: +faststart, which moves
  // the file's index to the front, and -strict -2. The last seven entries are enough to see them.
  const Args mp4 = build_video_preview_args("/in.mkv", 0, 20, "/p/x.mp4", kJobGraph, std::nullopt);
  EXPECT_EQ(Args(mp4.end() - 7, mp4.end()),
            (Args{"-movflags", "+faststart", "-map_chapters", "-1", "-strict", "-2", "/p/x.mp4"}));
}

TEST(PredictLoudnormArgsTest, MeasuresThePreviewGraph) {
  // A start of 100 gives seek 70 and duration 80. loudnorm is fed from previewout, behind the
  // trim, so it measures the 20 seconds of the clip and not the lead-in or the tail. The null
  // output writes no file, as the measurement is what is wanted.
  const PreviewWindow window = preview_trim_window(kJobGraph, 100.0);
  EXPECT_EQ(
      predict_loudnorm_args("/in.mkv", window),
      (Args{"-hide_banner", "-nostdin", "-ss", "70.000", "-t", "80.000", "-i", "/in.mkv", "-vn",
            "-sn", "-dn", "-filter_complex",
            window.graph.text + ";[previewout]loudnorm=I=-23:TP=-2:LRA=7:print_format=json[lnout]",
            "-map", "[lnout]", "-f", "null", "-"}));
}

TEST(PreviewClipJsonTest, OptionalFieldsAreLeftOut) {
  // The three empty values are both loudness blocks and the prediction. Their keys are left out
  // entirely, and the empty last member leaves no trace in the text either.
  PreviewClip clip{"dialogue_music",
                   "/p/preview_dialogue_music_orig.m4a",
                   "/p/preview_dialogue_music_proc.m4a",
                   90.0,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   {}};
  EXPECT_EQ(
      serialize_preview_clip(clip),
      R"j({"segment_kind":"dialogue_music","original_path":"/p/preview_dialogue_music_orig.m4a",)j"
      R"j("processed_path":"/p/preview_dialogue_music_proc.m4a","start_secs":90.0})j");
}

TEST(PreviewClipJsonTest, LoudnessAndPrediction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A loudness block that is present but holds NaN keeps its keys with null inside. A reader can
  // thus tell a measurement without usable numbers from one that was not made.
  PreviewClip clip{
      "quiet", "/o", "/p", 0.5, LoudnessStats{-30.0, -31.5, 7.0}, LoudnessStats{nan, nan, nan},
      -23.25,  {}};
  EXPECT_EQ(
      serialize_preview_clip(clip),
      R"j({"segment_kind":"quiet","original_path":"/o","processed_path":"/p","start_secs":0.5,)j"
      R"j("original_loudness":{"integrated_lufs":-30.0,"short_term_lufs":-31.5,)j"
      R"j("gain_reduction_db":7.0},"processed_loudness":{"integrated_lufs":null,)j"
      R"j("short_term_lufs":null,"gain_reduction_db":null},"predicted_loudness_lufs":-23.25})j");
  clip.original_loudness.reset();
  clip.processed_loudness.reset();
  // The same split holds for the prediction: infinity is a value that is present, so its key stays
  // with null, whereas an empty one would drop the key.
  clip.predicted_loudness_lufs = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      serialize_preview_clip(clip),
      R"j({"segment_kind":"quiet","original_path":"/o","processed_path":"/p","start_secs":0.5,)j"
      R"j("predicted_loudness_lufs":null})j");
}

TEST(PreviewsResultJsonTest, AnalysisOnlyWhenPresent) {
  PreviewsResult result;
  result.cached = true;
  // An empty clip list is still written as an array, so a reader can loop over it without checking
  // for the key.
  EXPECT_EQ(serialize_previews_result(result), R"j({"clips":[],"cached":true})j");
  result.clips.push_back({"loud", "/o", "/p", 60.0, std::nullopt, std::nullopt, std::nullopt, {}});
  AudioAnalysis analysis;
  analysis.duration_secs = 30.0;
  // The analysis has a cached flag of its own, written inside its object and separate from the one
  // of the whole result.
  analysis.cached = true;
  result.analysis = analysis;
  EXPECT_EQ(serialize_previews_result(result),
            R"j({"clips":[{"segment_kind":"loud","original_path":"/o","processed_path":"/p",)j"
            R"j("start_secs":60.0}],"cached":true,"analysis":{"duration_secs":30.0,"segments":[],)j"
            R"j("cached":true}})j");
}

// Hands back the reader's result unjudged, so the same helper serves the accepted requests and the
// refusals.
json::ReadResult<GeneratePreviewsRequest> read_request(const char* text) {
  return previews_request_from_json(json::Value::parse(text));
}

TEST(PreviewsRequestTest, DefaultsFromTheTwoRequiredKeys) {
  // The fields not set here keep the defaults of the struct, so the comparison below shows that
  // the reader falls back to those same values. The unknown key "extra" is ignored.
  GeneratePreviewsRequest expected;
  expected.path = "/films/a.mkv";
  expected.preset = "Strong";
  auto object = read_request(R"j({"preset":"Strong","path":"/films/a.mkv","extra":{"x":[1]}})j");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(*object, expected);
  EXPECT_TRUE(object->audio_only);
  EXPECT_EQ(object->dialogue_boost, 50);
  EXPECT_EQ(object->listening_mode, "surround");
  EXPECT_FALSE(object->audio_stream_index);

  // In the array form the position decides: path first, then preset.
  auto array = read_request(R"j(["/films/a.mkv","Strong"])j");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, expected);
}

TEST(PreviewsRequestTest, EveryField) {
  auto object = read_request(
      R"j({"path":"p","preset":"gentle","audio_only":false,"dialogue_boost":-20,)j"
      R"j("listening_mode":"STEREO","audio_stream_index":3,"dialogue_enhance":true,)j"
      R"j("surround_dialogue_mode":true,"night_mode":true,"include_loudnorm_preview":true})j");
  ASSERT_TRUE(object) << object.error().message;
  // The struct's field order is also the order of the array form below, so moving a field would
  // shift the meaning of positional requests. The reader passes -20 and "STEREO" on as given,
  // without limiting the range or changing the case.
  const GeneratePreviewsRequest expected{"p", "gentle", false, -20,  "STEREO",
                                         3,   true,     true,  true, true};
  EXPECT_EQ(*object, expected);
  auto array = read_request(R"j(["p","gentle",false,-20,"STEREO",3,true,true,true,true])j");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, expected);
  // An array may stop early once path and preset are there; this one gives four values and the
  // other six keep their defaults.
  auto partial = read_request(R"j(["p","gentle",false,7])j");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->dialogue_boost, 7);
  EXPECT_FALSE(partial->audio_only);
  EXPECT_EQ(partial->listening_mode, "surround");
  // Null is accepted for the stream index and means the same as leaving it out. A field that is
  // not optional, such as audio_only, refuses null, as the next test shows.
  auto null_index = read_request(R"j({"path":"p","preset":"x","audio_stream_index":null})j");
  ASSERT_TRUE(null_index);
  EXPECT_FALSE(null_index->audio_stream_index);
}

TEST(PreviewsRequestTest, Refusals) {
  // 2147483648 is one above the largest 32-bit signed integer, so it is refused as a value, while
  // 50.5 is refused as a type. An object that lacks both required keys names path first. An array
  // needs at least two elements and takes at most ten, and the two length messages tell the cases
  // apart.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"j({"path":"p","preset":"x","audio_only":null})j",
       "invalid type: null, expected a boolean"},
      {R"j({"path":"p","preset":"x","dialogue_boost":50.5})j",
       "invalid type: floating point `50.5`, expected i32"},
      {R"j({"path":"p","preset":"x","dialogue_boost":2147483648})j",
       "invalid value: integer `2147483648`, expected i32"},
      {R"j({"path":"p","preset":"x","audio_stream_index":-1})j",
       "invalid value: integer `-1`, expected usize"},
      {R"j({"path":"p","preset":"x","audio_stream_index":1.5})j",
       "invalid type: floating point `1.5`, expected usize"},
      {R"j({"path":"p","preset":5})j", "invalid type: integer `5`, expected a string"},
      {R"j({"path":"p"})j", "missing field `preset`"},
      {R"j({"dialogue_boost":1})j", "missing field `path`"},
      {R"j(["p"])j", "invalid length 1, expected struct GeneratePreviewsRequest with 10 elements"},
      {R"j(["p","x",true,50,"surround",null,false,false,false,false,1])j",
       "invalid length 11, expected fewer elements in array"},
      {R"j("p")j", "invalid type: string \"p\", expected struct GeneratePreviewsRequest"},
      {"null", "invalid type: null, expected struct GeneratePreviewsRequest"},
  };
  for (const auto& c : cases) {
    auto read = read_request(c.text);
    // Stops at a request that was accepted by mistake, because there would be no error to read on
    // the next line.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
  // The single-shape readers refuse the other shape.
  EXPECT_FALSE(previews_request_from_object(json::Value::parse(R"j(["p","x"])j")));
  // previews_request_from_json accepts both shapes, but these two readers must not fall back to
  // the other one.
  EXPECT_FALSE(previews_request_from_array(json::Value::parse(R"j({"path":"p","preset":"x"})j")));
  EXPECT_TRUE(previews_request_from_array(json::Value::parse(R"j(["p","x"])j")));
}

}  // namespace
}  // namespace qdrc
