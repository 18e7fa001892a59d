/*
 * Checks how ffprobe's JSON becomes a MediaInfo and how that is written back as JSON. Small
 * helpers wrap a few members in a complete document, call parse_ffprobe_output and hand back the
 * one part under test, so most tables need just a fragment and its expected value. The tests
 * separate two kinds of bad input: a broken document or one without audio is an error, while an
 * odd field falls back to its default and the rest is still read. Stream indices are positions in
 * the streams array, which is why many documents place other elements before the one of interest.
 * The last tests build or alter a MediaInfo by hand to pin key order, nulls and number format.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "media/probe.hpp"

namespace qdrc {
namespace {

// One audio stream with the given members, inside a complete ffprobe document.
std::string doc_with_audio(const std::string& members, const std::string& format = "{}") {
  // The comma is added along with the members, because a trailing comma after "audio" would not be
  // valid JSON. The format text goes in as it stands, which lets a test pass an array or null
  // there. The audio stream sits at position 0.
  return R"({"streams":[{"codec_type":"audio")" + (members.empty() ? "" : "," + members) +
         R"(}],"format":)" + format + "}\n";
}

// The video stream is at position 0 and a plain audio stream follows it, since a document without
// audio is refused before the video could be examined.
std::string doc_with_video(const std::string& members) {
  return R"({"streams":[{"codec_type":"video")" + (members.empty() ? "" : "," + members) +
         R"(},{"codec_type":"audio"}],"format":{}})";
}

// A failed parse is recorded with the members that caused it, and a default stream is returned so
// that the calling test runs on; at(0) would otherwise be asked of a result that holds an error.
AudioStreamInfo parse_audio(const std::string& members) {
  Result<MediaInfo> info = parse_ffprobe_output("/x.mkv", doc_with_audio(members));
  EXPECT_TRUE(info.ok()) << members << ": " << (info.ok() ? "" : app_error_message(info.error()));
  return info.ok() ? info->audio_streams.at(0) : AudioStreamInfo{};
}

// The audio stream has no members of its own here, so what varies between calls is the format
// value alone.
MediaInfo parse_format(const std::string& format) {
  Result<MediaInfo> info = parse_ffprobe_output("/x.mkv", doc_with_audio("", format));
  EXPECT_TRUE(info.ok()) << format;
  return info.ok() ? info.value() : MediaInfo{};
}

// An empty return can mean a failed parse or a video without rotation; the expectation above the
// return keeps the first from passing as the second.
std::optional<std::int32_t> parse_rotation(const std::string& members) {
  Result<MediaInfo> info = parse_ffprobe_output("/x.mp4", doc_with_video(members));
  EXPECT_TRUE(info.ok() && info->video) << members;
  return info.ok() && info->video ? info->video->rotation : std::nullopt;
}

TEST(ParseFfprobeOutput, ReadsATypicalFile) {
  // The delimiter j is needed because "5.1(side)" holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  const std::string output = R"j({
    "streams": [
      {"index": 0, "codec_name": "h264", "codec_type": "video", "width": 1920, "height": 1080,
       "disposition": {"default": 1}},
      {"index": 1, "codec_name": "eac3", "codec_type": "audio", "sample_rate": "48000",
       "channels": 6, "channel_layout": "5.1(side)", "bit_rate": "640000",
       "disposition": {"default": 1}, "tags": {"language": "eng", "title": "Surround"}},
      {"index": 2, "codec_name": "subrip", "codec_type": "subtitle"}
    ],
    "format": {"filename": "/m/film.mkv", "format_name": "matroska,webm",
               "duration": "5423.616000", "size": "4000000000"}
  })j";
  Result<MediaInfo> info = parse_ffprobe_output("/m/film.mkv", output + "\n");
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  EXPECT_EQ(info->path, "/m/film.mkv");
  EXPECT_EQ(info->format_name, "matroska,webm");
  EXPECT_DOUBLE_EQ(info->duration_secs, 5423.616);
  // 4000000000 is above 2147483647, so this size would not survive a signed 32-bit integer.
  EXPECT_EQ(info->size_bytes, 4000000000u);
  ASSERT_TRUE(info->video);
  EXPECT_EQ(*info->video, (VideoStreamInfo{"h264", 1920, 1080, 0, std::nullopt}));
  // The values stand in field order: codec, channels, layout, sample rate, bit rate, index,
  // language, title, default flag. ffprobe gives both rates as strings and the channel count as a
  // number, and all three end up as integers.
  AudioStreamInfo expected{"eac3", 6, "5.1(side)", 48000, 640000, 1, "eng", "Surround", true};
  ASSERT_EQ(info->audio_streams.size(), 1u);
  EXPECT_EQ(info->audio_streams[0], expected);
  // The chosen stream is a full copy of its entry in the list, and default_audio_index repeats its
  // position in the file, not its place among the audio streams.
  EXPECT_EQ(info->audio, expected);
  EXPECT_EQ(info->default_audio_index, 1u);
}

TEST(ParseFfprobeOutput, PicksTheFirstDefaultAudioStream) {
  const std::string output = R"({"format":{},"streams":[
      {"codec_type":"video"},
      {"codec_type":"audio","codec_name":"aac","disposition":{"default":0}},
      {"codec_type":"audio","codec_name":"ac3","disposition":{"default":1}},
      {"codec_type":"audio","codec_name":"opus","disposition":{"default":1}}]})";
  Result<MediaInfo> info = parse_ffprobe_output("/x", output);
  ASSERT_TRUE(info.ok());
  // The positions are video 0, aac 1, ac3 2 and opus 3. Two streams carry the flag, and the
  // earlier one at 2 wins.
  EXPECT_EQ(info->default_audio_index, 2u);
  EXPECT_EQ(info->audio->codec, "ac3");
  EXPECT_EQ(info->audio_streams.size(), 3u);
}

// Without a default flag the film's own sound is the first track that is no commentary,
// description or track for the hearing impaired; a default flag the file sets decides alone.
TEST(ParseFfprobeOutput, WithoutADefaultFlagTheFilmsOwnTrackIsChosen) {
  struct Case {
    const char* tracks;  // the dispositions of the audio streams at positions 1, 2 and 3
    std::uint64_t chosen;
  };
  // A dub still counts as the film's own sound, so the second row skips commentary and
  // visual_impaired and lands on 3. When all three are set aside, the choice falls back to the
  // first audio stream. A commentary flagged as default is chosen all the same, and a flag given
  // as the string "1" is not counted as set.
  const Case cases[] = {
      {R"({"comment":1},{},{})", 2},
      {R"({"comment":1,"default":0},{"visual_impaired":1},{"dub":1})", 3},
      {R"({"hearing_impaired":1},{"descriptions":1},{"original":1})", 3},
      {R"({"comment":1},{"comment":1},{"descriptions":1})", 1},
      {R"({"comment":1,"default":1},{},{})", 1},
      {R"({"comment":1},{"visual_impaired":1,"default":1},{})", 2},
      {R"({"comment":"1"},{},{})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracks);
    std::string tracks = c.tracks;
    // The video stream takes position 0, so the three audio streams below get the positions 1, 2
    // and 3 that the table uses.
    std::string streams = R"({"codec_type":"video"})";
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      // Cutting at the next closing brace works because the dispositions in the table hold no
      // nested objects. For the first row the brace is at 12, so end is 13 and the piece is the
      // first 13 characters.
      const std::size_t end = tracks.find('}', start) + 1;
      streams +=
          R"(,{"codec_type":"audio","disposition":)" + tracks.substr(start, end - start) + "}";
      // Steps over the comma between two dispositions: after end 13 the next piece starts at 14.
      start = end + 1;
    }
    Result<MediaInfo> info =
        parse_ffprobe_output("/x.mkv", R"({"format":{},"streams":[)" + streams + "]}");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->default_audio_index, c.chosen);
    EXPECT_EQ(info->audio->index, c.chosen);
  }
}

TEST(ParseFfprobeOutput, FallsBackToTheFirstAudioStreamAndCountsEveryElement) {
  // A subtitle, a non-object and a stream without codec_type all advance the position.
  const std::string output = R"({"format":{},"streams":[
      {"codec_type":"subtitle"}, 42, {"codec_type":"Audio"},
      {"codec_type":"audio","codec_name":"aac","disposition":{"default":1.0}},
      {"codec_type":"video","codec_name":"first"},
      {"codec_type":"audio","codec_name":"mp3","disposition":{"default":"1"}},
      {"codec_type":"video","codec_name":"second"}]})";
  Result<MediaInfo> info = parse_ffprobe_output("/x", output);
  ASSERT_TRUE(info.ok());
  // "Audio" with a capital is not taken as audio, so two streams remain out of the three that look
  // alike.
  ASSERT_EQ(info->audio_streams.size(), 2u);
  EXPECT_EQ(info->audio_streams[0].index, 3u);
  EXPECT_EQ(info->audio_streams[1].index, 5u);
  EXPECT_FALSE(info->audio_streams[0].is_default);  // 1.0 is not the integer 1
  EXPECT_FALSE(info->audio_streams[1].is_default);
  // Neither audio stream counts as flagged, so the first of them is chosen, and its index is 3
  // because three elements stand before it.
  EXPECT_EQ(info->default_audio_index, 3u);
  ASSERT_TRUE(info->video);
  // A later video stream does not replace the first one; "second" at position 6 is passed over.
  EXPECT_EQ(info->video->codec, "first");
  EXPECT_EQ(info->video->index, 4u);
}

TEST(ParseFfprobeOutput, ACoverIsNeverTheFilmAndIsKeptApart) {
  const std::string output = R"({"format":{"start_time":"1001.400000"},"streams":[
      {"codec_type":"video","codec_name":"mjpeg","width":600,"disposition":{"attached_pic":1}},
      {"codec_type":"video","codec_name":"h264","width":1920,"disposition":{"attached_pic":0}},
      {"codec_type":"audio","codec_name":"ac3","start_time":"1001.694667",
       "disposition":{"default":1,"original":1,"attached_pic":0,"comment":0},
       "tags":{"language":"ger","BPS":"384000","BPS-eng":"1","BPSX":"1","bps":"1",
               "NUMBER_OF_BYTES-English":"1","_STATISTICS_TAGS":"BPS"}},
      {"codec_type":"subtitle"},
      {"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1},
       "tags":{"filename":"back.png","mimetype":"image/png"}},
      {"codec_type":"attachment"},
      {"codec_type":"subtitle"}]})";
  Result<MediaInfo> info = parse_ffprobe_output("/x", output);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(info->video);
  EXPECT_EQ(info->video->codec, "h264");
  // The cover comes first in the file, yet the film is the stream at 1: attached_pic set to 1
  // takes a stream out of the choice, set to 0 it does not.
  EXPECT_EQ(info->video->index, 1u);
  EXPECT_EQ(info->cover_indices, (std::vector<std::uint64_t>{0, 4}));
  // A cover without a filename tag is still listed, with an empty name, so this list and
  // cover_indices name the same positions 0 and 4.
  EXPECT_EQ(info->cover_pictures,
            (std::vector<CoverPictureInfo>{{0, "mjpeg", ""}, {4, "png", "back.png"}}));
  EXPECT_EQ(info->subtitle_indices, (std::vector<std::uint64_t>{3, 6}));
  EXPECT_EQ(info->attachment_indices, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(info->start_time, 1001.4);
  const AudioCarryInfo* carry = audio_carry_of(*info, 2);
  ASSERT_NE(carry, nullptr);
  EXPECT_EQ(carry->start_time, 1001.694667);
  // The names whose value is 1 are kept, so attached_pic and comment, both present with 0, do not
  // appear.
  EXPECT_EQ(carry->dispositions, (std::vector<std::string>{"default", "original"}));
  // A statistics name matches with its exact letter case, alone or followed by a dash and a short
  // language code as in "BPS-eng". That leaves out "bps", "BPSX" and the name ending in
  // "-English".
  EXPECT_EQ(carry->statistics_tags,
            (std::vector<std::string>{"BPS", "BPS-eng", "_STATISTICS_TAGS"}));
  // Position 1 is the video stream, so there is nothing to carry; callers have to expect a null
  // pointer for an index that is not audio.
  EXPECT_EQ(audio_carry_of(*info, 1), nullptr);
  // The JSON form the page reads is unchanged.
  EXPECT_EQ(serialize_media_info(*info).find("cover"), std::string::npos);
}

TEST(ParseFfprobeOutput, AFileWithOnlyACoverHasNoVideo) {
  Result<MediaInfo> info =
      parse_ffprobe_output("/x", R"({"format":{},"streams":[{"codec_type":"audio"},
               {"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}}]})");
  ASSERT_TRUE(info.ok());
  // The picture at position 1 is a video stream to ffprobe, but it is not offered as the film, so
  // the video stays empty while the cover is still recorded.
  EXPECT_FALSE(info->video);
  EXPECT_EQ(info->cover_indices, (std::vector<std::uint64_t>{1}));
  // A format without start_time leaves the value empty, which differs from a file that states a
  // start of zero.
  EXPECT_FALSE(info->start_time);
}

TEST(ParseFfprobeOutput, AudioFieldsFallBackToDefaults) {
  AudioStreamInfo bare = parse_audio("");
  // These are the defaults that the lines below fall back to: codec "unknown", 2 channels, 48000
  // Hz, and no layout, bit rate, language or title.
  EXPECT_EQ(bare, (AudioStreamInfo{"unknown", 2, std::nullopt, 48000, std::nullopt, 0, std::nullopt,
                                   std::nullopt, false}));

  struct Case {
    std::string members;
    AudioStreamInfo AudioStreamInfo::*unused;  // keeps the table readable
  };
  EXPECT_EQ(parse_audio(R"("bit_rate":"N/A")").bitrate, std::nullopt);
  // The bit rate has to be a string, as ffprobe writes it; a bare number is ignored although its
  // meaning would be plain.
  EXPECT_EQ(parse_audio(R"("bit_rate":192000)").bitrate, std::nullopt);
  EXPECT_EQ(parse_audio(R"("bit_rate":"+192000")").bitrate, 192000u);
  // The largest 64-bit value is still accepted, and one more does not fit and gives no bit rate
  // instead of wrapping round to 0.
  EXPECT_EQ(parse_audio(R"("bit_rate":"18446744073709551615")").bitrate, UINT64_MAX);
  EXPECT_EQ(parse_audio(R"("bit_rate":"18446744073709551616")").bitrate, std::nullopt);
  EXPECT_EQ(parse_audio(R"("sample_rate":"44100")").sample_rate, 44100u);
  EXPECT_EQ(parse_audio(R"("sample_rate":44100)").sample_rate, 48000u);
  // 4294967296 is one more than 32 bits can hold, so the default is used. The rows after it show
  // that an empty string, a lone plus sign and a leading space do not read as numbers either.
  EXPECT_EQ(parse_audio(R"("sample_rate":"4294967296")").sample_rate, 48000u);
  EXPECT_EQ(parse_audio(R"("sample_rate":"")").sample_rate, 48000u);
  EXPECT_EQ(parse_audio(R"("sample_rate":"+")").sample_rate, 48000u);
  EXPECT_EQ(parse_audio(R"("sample_rate":" 44100")").sample_rate, 48000u);
  EXPECT_EQ(parse_audio(R"("channels":6)").channels, 6u);
  // A negative count, a floating-point 6.0 and the string "6" all give the default of 2, because
  // the count has to be a non-negative JSON integer.
  EXPECT_EQ(parse_audio(R"("channels":-1)").channels, 2u);
  EXPECT_EQ(parse_audio(R"("channels":6.0)").channels, 2u);
  EXPECT_EQ(parse_audio(R"("channels":"6")").channels, 2u);
  EXPECT_EQ(parse_audio(R"("channels":4294967297)").channels, 1u);  // the low 32 bits
  EXPECT_EQ(parse_audio(R"("codec_name":7)").codec, "unknown");
  EXPECT_EQ(parse_audio(R"("tags":{"language":"fre","title":7})").language, "fre");
  // The tags are read one by one: a title of the wrong type is dropped without costing the
  // language next to it.
  EXPECT_EQ(parse_audio(R"("tags":{"language":"fre","title":7})").title, std::nullopt);
  // A tags or disposition value that is not an object counts as empty and does not make the parse
  // fail.
  EXPECT_EQ(parse_audio(R"("tags":"eng")").language, std::nullopt);
  EXPECT_EQ(parse_audio(R"("disposition":[1])").is_default, false);
}

TEST(ParseFfprobeOutput, NormalisesOrDropsTheChannelLayout) {
  struct Case {
    std::string members;
    std::optional<std::string> layout;
  };
  // The layout is trimmed and put in lower case, and "unknown" in whatever case means no layout.
  // "5.1;anull" is dropped whole and not shortened to "5.1": a semicolon separates chains in an
  // FFmpeg filter graph, so it has no place in a layout name.
  const Case cases[] = {
      {R"j("channel_layout":"5.1(side)")j", "5.1(side)"},
      {R"("channel_layout":" STEREO ")", "stereo"},
      {R"("channel_layout":"Unknown")", std::nullopt},
      {R"("channel_layout":"UNKNOWN")", std::nullopt},
      {R"("channel_layout":"")", std::nullopt},
      {R"("channel_layout":"5.1;anull")", std::nullopt},
      {R"("channel_layout":6)", std::nullopt},
      {R"("channel_layout":null)", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_audio(c.members).channel_layout, c.layout) << c.members;
}

TEST(ParseFfprobeOutput, ReadsFormatFieldsStrictly) {
  // The duration must be a string that reads as a number from its first character to its last. A
  // bare 12.5 or one with a leading space gives 0.0, while an exponent is fine, so "1e1" gives 10.
  EXPECT_EQ(parse_format(R"({"duration":"12.5"})").duration_secs, 12.5);
  EXPECT_EQ(parse_format(R"({"duration":12.5})").duration_secs, 0.0);
  EXPECT_EQ(parse_format(R"({"duration":"N/A"})").duration_secs, 0.0);
  EXPECT_EQ(parse_format(R"({"duration":" 12.5"})").duration_secs, 0.0);
  EXPECT_EQ(parse_format(R"({"duration":"1e1"})").duration_secs, 10.0);
  // A duration that is not finite would turn into seeks of inf or NaN later.
  EXPECT_EQ(parse_format(R"({"duration":"inf"})").duration_secs, 0.0);
  EXPECT_EQ(parse_format(R"({"duration":"nan"})").duration_secs, 0.0);
  // The size follows the same rule as an unsigned integer: a leading plus is accepted, while
  // trailing text, a minus sign or a bare number gives 0.
  EXPECT_EQ(parse_format(R"({"size":"12x"})").size_bytes, 0u);
  EXPECT_EQ(parse_format(R"({"size":"+12"})").size_bytes, 12u);
  EXPECT_EQ(parse_format(R"({"size":12})").size_bytes, 0u);
  EXPECT_EQ(parse_format(R"({"size":"-12"})").size_bytes, 0u);
  EXPECT_EQ(parse_format(R"({"format_name":"mov,mp4,m4a,3gp,3g2,mj2"})").format_name,
            "mov,mp4,m4a,3gp,3g2,mj2");
  // A format of the wrong type is tolerated as long as the key is there, and its fields take their
  // defaults. Leaving the key out is an error, as the structural tests show.
  MediaInfo not_object = parse_format("[1,2]");
  EXPECT_EQ(not_object.format_name, "unknown");
  EXPECT_EQ(not_object.duration_secs, 0.0);
  EXPECT_EQ(not_object.size_bytes, 0u);
  EXPECT_EQ(parse_format("null").format_name, "unknown");
}

TEST(ParseFfprobeOutput, VideoFields) {
  Result<MediaInfo> info = parse_ffprobe_output(
      "/x", doc_with_video(R"("codec_name":"hevc","width":-5,"height":"720")"));
  ASSERT_TRUE(info.ok());
  // Width -5 and the string "720" both become 0, and the stream is still reported with its codec,
  // so a caller must be ready for a video of size 0 by 0.
  EXPECT_EQ(*info->video, (VideoStreamInfo{"hevc", 0, 0, 0, std::nullopt}));
}

TEST(ParseFfprobeOutput, RotationFromTagsAndDisplayMatrix) {
  struct Case {
    std::string members;
    std::optional<std::int32_t> rotation;
  };
  // The display matrix counts the other way round from the rotate tag, so its 90 is expected as
  // 270 whereas a tag of 90 stays 90.
  const std::string matrix_90 =
      R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":90}])";
  // An angle is reduced to the range 0 to 359 and kept if it is 90, 180 or 270. A tag of 450 gives
  // 90 and -90 gives 270, while 720 reduces to 0 and counts as no rotation. A matrix value changes
  // sign first: -90 gives 90, and 30 gives 330, which is dropped. The last matrix rows use
  // integers at the limits of 64 bits, where changing the sign of the lowest signed value would
  // overflow.
  const Case cases[] = {
      {R"("tags":{"rotate":"90"})", 90},
      {R"("tags":{"rotate":"-90"})", 270},
      {R"("tags":{"rotate":"+180"})", 180},
      {R"("tags":{"rotate":"450"})", 90},
      {R"("tags":{"rotate":"-2147483648"})", std::nullopt},  // reduces to 352
      {R"("tags":{"rotate":"720"})", std::nullopt},
      // A tag that reads as a number decides alone, even when it gives no rotation.
      {R"("tags":{"rotate":"45"},)" + matrix_90, std::nullopt},
      {R"("tags":{"rotate":"0"},)" + matrix_90, std::nullopt},
      // A tag that does not read hands over to the side data.
      {R"("tags":{"rotate":"abc"},)" + matrix_90, 270},
      {R"("tags":{"rotate":90},)" + matrix_90, 270},
      {R"("tags":{"rotate":"2147483648"},)" + matrix_90, 270},
      {R"("tags":{"rotate":" 90"},)" + matrix_90, 270},
      {matrix_90, 270},
      {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", 90},
      {R"("side_data_list":[{"side_data_type":"display matrix","rotation":-180}])", 180},
      {R"("side_data_list":[{"side_data_type":"DISPLAY MATRIX","rotation":180}])", 180},
      {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":30}])", std::nullopt},
      // Entries of another type, or whose rotation is not an integer, are passed over.
      {R"("side_data_list":[{"side_data_type":"Stereo 3D","rotation":90},)"
       R"({"side_data_type":"Display Matrix","rotation":90.0},)"
       R"({"side_data_type":"Display Matrix","rotation":"90"},)"
       R"({"side_data_type":"Display Matrix","rotation":-270}])",
       270},
      {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":1e2}])", std::nullopt},
      {R"("side_data_list":[{"side_data_type":"Display Matrix"}])", std::nullopt},
      {R"("side_data_list":[])", std::nullopt},
      {R"("side_data_list":{"side_data_type":"Display Matrix","rotation":90})", std::nullopt},
      {R"("side_data_list":[{"side_data_type":"Display Matrix",)"
       R"("rotation":18446744073709551615}])",
       std::nullopt},
      {R"("side_data_list":[{"side_data_type":"Display Matrix",)"
       R"("rotation":-9223372036854775808}])",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rotation(c.members), c.rotation) << c.members;
}

TEST(ParseFfprobeOutput, StructuralErrors) {
  struct Case {
    std::string output;
    AppError error;
  };
  // The format key is looked for first, so "[1]", which has neither key, reports the format. A
  // null format passes that check, but null or an object in place of the streams array does not.
  // An empty array and one without audio give the same error.
  const Case cases[] = {
      {R"({"streams":[{"codec_type":"audio"}]})",
       AppError::probe("Missing format in ffprobe output")},
      {R"({"format":{}})", AppError::probe("Missing streams in ffprobe output")},
      {R"({"format":{},"streams":{}})", AppError::probe("Missing streams in ffprobe output")},
      {R"({"format":null,"streams":null})", AppError::probe("Missing streams in ffprobe output")},
      {R"({"format":{},"streams":[]})", AppError::probe("No audio stream found")},
      {R"({"format":{},"streams":[{"codec_type":"video"},{"codec_type":"subtitle"}]})",
       AppError::probe("No audio stream found")},
      {"[1]", AppError::probe("Missing format in ffprobe output")},
  };
  for (const Case& c : cases) {
    Result<MediaInfo> info = parse_ffprobe_output("/x", c.output);
    ASSERT_FALSE(info.ok()) << c.output;
    EXPECT_EQ(info.error(), c.error) << c.output;
  }
}

TEST(ParseFfprobeOutput, NeedsExactlyOneJsonDocument) {
  // The document already ends in a newline, and further JSON white space after it is harmless. The
  // loop below shows that a second document or a stray letter after it is not.
  const std::string good = doc_with_audio("");
  EXPECT_TRUE(parse_ffprobe_output("/x", good + "\n \t\r\n").ok());
  for (const std::string& output :
       {std::string(""), std::string("\n"), good + "x", good + good, good + "\n{}",
        std::string("{\"format\":{},"), std::string("not json"), std::string("\xff")}) {
    Result<MediaInfo> info = parse_ffprobe_output("/x", output);
    ASSERT_FALSE(info.ok()) << output;
    // Text that is not one JSON document has its own error kind, apart from the probe errors for a
    // document that parses but lacks a part.
    EXPECT_EQ(info.error().kind(), ErrorKind::Json) << output;
    // The parser chooses the wording, so the test asks just that there is some and does not pin
    // it.
    EXPECT_FALSE(info.error().payload().empty());
  }
}

// The first track leaves its optional fields empty and the second fills them, so one sample shows
// both written forms. audio and default_audio_index are set by hand to match the second track;
// nothing here keeps them in step if the sample is changed.
MediaInfo sample_info() {
  MediaInfo info;
  info.path = "/m/film.mkv";
  info.format_name = "matroska,webm";
  info.duration_secs = 60.0;
  info.size_bytes = 1234;
  info.video = VideoStreamInfo{"h264", 640, 360, 0, 90};
  AudioStreamInfo first{"aac",        2,    std::nullopt, 44100, std::nullopt, 1, std::nullopt,
                        std::nullopt, false};
  AudioStreamInfo second{"ac3", 6, "5.1(side)", 48000, 448000, 2, "eng", "Main \"mix\"", true};
  info.audio_streams = {first, second};
  info.audio = second;
  info.default_audio_index = 2;
  return info;
}

TEST(SerializeMediaInfo, WritesKeysInFieldOrder) {
  // Empty optional fields are not treated alike: the layout, language and title lose their keys,
  // while the bit rate keeps its key with null.
  const std::string first =
      R"({"codec":"aac","channels":2,"sample_rate":44100,"bitrate":null,"index":1,)"
      R"("is_default":false})";
  const std::string second =
      R"j({"codec":"ac3","channels":6,"channel_layout":"5.1(side)","sample_rate":48000,)j"
      R"("bitrate":448000,"index":2,"language":"eng","title":"Main \"mix\"","is_default":true})";
  // The whole text is compared, so a changed key order fails the test. A duration of 60 is written
  // as 60.0 and stays recognisable as a floating-point number.
  EXPECT_EQ(serialize_media_info(sample_info()),
            R"({"path":"/m/film.mkv","format_name":"matroska,webm","duration_secs":60.0,)"
            R"("size_bytes":1234,"video":{"codec":"h264","width":640,"height":360,"index":0,)"
            R"("rotation":90},"audio":)" +
                second + R"(,"audio_streams":[)" + first + "," + second +
                R"(],"default_audio_index":2})");
  EXPECT_EQ(serialize_audio_stream_info(sample_info().audio_streams[0]), first);
  EXPECT_EQ(serialize_video_stream_info(VideoStreamInfo{}),
            R"({"codec":"unknown","width":0,"height":0,"index":0,"rotation":null})");
}

TEST(SerializeMediaInfo, NullsAndShortestFloats) {
  MediaInfo info = sample_info();
  // With both removed, their keys stay in the text with null, unlike a missing layout inside a
  // stream.
  info.video.reset();
  info.audio.reset();
  info.duration_secs = 0.1;
  std::string text = serialize_media_info(info);
  // 0.1 has no exact binary form; the shortest text that reads back to the same value is wanted,
  // not a long run of digits.
  EXPECT_NE(text.find(R"("duration_secs":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("video":null,"audio":null,)"), std::string::npos) << text;
  // JSON has no notation for infinity or NaN, so both are written as null and the text stays
  // valid. The parser turns such durations into 0.0, so they are set by hand here.
  info.duration_secs = std::numeric_limits<double>::infinity();
  EXPECT_NE(serialize_media_info(info).find(R"("duration_secs":null,)"), std::string::npos);
  info.duration_secs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(serialize_media_info(info).find(R"("duration_secs":null,)"), std::string::npos);
  info.duration_secs = 5423.616;
  EXPECT_NE(serialize_media_info(info).find(R"("duration_secs":5423.616,)"), std::string::npos);
}

TEST(SerializeMediaInfo, AParsedStreamWithoutLayoutHasNoLayoutKey) {
  Result<MediaInfo> info =
      parse_ffprobe_output("/x", doc_with_audio(R"("channel_layout":"Unknown")"));
  ASSERT_TRUE(info.ok());
  const std::string text = serialize_audio_stream_info(info->audio_streams[0]);
  // An "Unknown" layout is dropped while parsing, so the written stream cannot be told apart from
  // one whose source gave no layout.
  EXPECT_EQ(text.find("channel_layout"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("bitrate":null)"), std::string::npos) << text;
}

}  // namespace
}  // namespace qdrc
