/*
 * Checks how an output path, the source's stream information and a filter graph become FFmpeg
 * argument lists. The helpers build stream records with a few fields set; the tests then compare a
 * whole list, which pins its order too, or cut out one option or section with value_of and
 * carried_part. The container, read from the output's extension, and the source codec decide
 * encoder, profile and bitrate, and the builder tests look for that choice in the finished list.
 * Further tests take the cover pictures and the smaller functions that append their own part to a
 * list they are given.
 */
#include "media/encode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace qdrc {
namespace {

using Args = std::vector<std::string>;
using ::testing::Contains;
using ::testing::Not;

// The rate is fixed at 48000, so a whole-list test expects "-ar 48000" unless it changes the field
// afterwards. Index 1 is the default because it pairs with a film at index 0; channel count and
// layout keep the struct's own defaults.
AudioStreamInfo audio(std::string codec, std::optional<std::uint64_t> bitrate,
                      std::uint64_t index = 1) {
  AudioStreamInfo stream;
  stream.codec = std::move(codec);
  stream.bitrate = bitrate;
  stream.sample_rate = 48000;
  stream.index = index;
  return stream;
}

// Covers, subtitles, attachments and carried audio stay at their defaults here, so a test that
// needs them adds them to the returned value.
MediaInfo media_with_video(std::uint64_t video_index, std::optional<std::int32_t> rotation) {
  MediaInfo media;
  VideoStreamInfo video;
  video.codec = "h264";
  video.index = video_index;
  video.rotation = rotation;
  media.video = video;
  return media;
}

// The texts after `option` in `args`, or none when it is absent.
std::optional<std::string> value_of(const Args& args, const std::string& option) {
  // Writing the bound as i + 1 keeps args[i + 1] in range and also copes with an empty list, where
  // size() - 1 would wrap. An option in last place counts as absent, and for a repeated option
  // such as "-map" the first value is returned.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return std::nullopt;
}

TEST(ChooseAudioCodec, FollowsTheContainerAndSourceTable) {
  // One row holds the output path, the source codec and its bitrate in bits per second; the
  // expected part is encoder, profile and bitrate option, in that order.
  struct Case {
    std::string output;
    std::string source;
    std::optional<std::uint64_t> bitrate;
    AudioCodecChoice expected;
  };
  const std::nullopt_t none = std::nullopt;
  // Where a bitrate is passed on, it is cut to whole thousands and raised to at least 320k:
  // 1509000 gives "1509k", 320999 gives 320 and so "320k", and 999 gives 0, which also ends at
  // "320k". AC-3 standing in for another codec stops at 640k, so 1536000 and 4608000 both give
  // "640k". An unknown source bitrate leaves the option out rather than falling back to the floor,
  // and so do the FLAC rows for Matroska and the ALAC rows for the MP4 family.
  const Case cases[] = {
      {"/o/a.quillbrook-drc.mkv", "aac", 128000, {"flac", none, none}},
      {"/o/a.quillbrook-drc.MKV", "eac3", 640000, {"flac", none, none}},
      {"/o/a.mka", "dts", 1536000, {"flac", none, none}},
      {"/o/a.mp4", "aac", 128000, {"alac", none, none}},
      {"/o/a.M4V", "ac3", 448000, {"alac", none, none}},
      {"/o/a.mov", "pcm_s16le", none, {"alac", none, none}},
      {"/o/a.avi", "eac3", 640000, {"eac3", none, "640k"}},
      {"/o/a.avi", "flac", 900000, {"flac", none, "900k"}},
      {"/o/a.webm", "opus", 128000, {"libopus", none, "320k"}},
      {"/o/a.avi", "aac", 128000, {"aac", "aac_low", "320k"}},
      {"/o/a.ts", "ac3", 448000, {"ac3", none, "448k"}},
      {"/o/a.avi", "mp3", 192000, {"libmp3lame", none, "320k"}},
      {"/o/a.avi", "dts", 1509000, {"flac", none, "1509k"}},
      {"/o/a.avi", "dts", none, {"flac", none, none}},
      {"/o/a.avi", "AAC", 128000, {"flac", none, "320k"}},  // codec names are case-sensitive
      {"/o/a.avi", "aac", none, {"aac", "aac_low", none}},
      {"/o/a.avi", "aac", 320999, {"aac", "aac_low", "320k"}},
      {"/o/a.avi", "aac", 999, {"aac", "aac_low", "320k"}},
      {"/o/noextension", "eac3", 640000, {"eac3", none, "640k"}},
      {"/o.mkv/noextension", "aac", none, {"aac", "aac_low", none}},  // "mkv/noextension"
      // Containers that cannot carry the table's choice. WAV: PCM, the source's own where WAV
      // readers know it.
      {"/o/a.wav", "pcm_s16le", 1536000, {"pcm_s16le", none, none}},
      {"/o/a.WAV", "pcm_s24le", none, {"pcm_s24le", none, none}},
      {"/o/a.wav", "pcm_s16be", none, {"pcm_s16le", none, none}},
      {"/o/a.wav", "mp3", 192000, {"pcm_s16le", none, none}},
      // MPEG program streams: MPEG audio, AC-3 (DTS and DVD PCM have no encoder to speak of).
      {"/o/a.mpg", "mp2", 192000, {"mp2", none, "320k"}},
      {"/o/a.mpeg", "mp2", 384000, {"mp2", none, "384k"}},
      {"/o/a.vob", "ac3", 448000, {"ac3", none, "448k"}},
      {"/o/a.mpg", "mp3", 128000, {"libmp3lame", none, "320k"}},
      {"/o/a.mpg", "pcm_dvd", 1536000, {"ac3", none, "640k"}},
      {"/o/a.mpg", "aac", 128000, {"ac3", none, "320k"}},
      {"/o/a.mpg", "dts", none, {"ac3", none, none}},
      // ASF: WMA for WMA, AC-3 for what the table would give FLAC; its own choices stay.
      {"/o/a.wmv", "wmav2", 128000, {"wmav2", none, "320k"}},
      {"/o/a.asf", "wmav1", none, {"wmav1", none, none}},
      {"/o/a.wmv", "wmapro", 440000, {"ac3", none, "440k"}},
      {"/o/a.wmv", "mp3", 128000, {"libmp3lame", none, "320k"}},
      // MPEG-TS: FLAC would be a data stream; MP2 for MP2 (DVB), AC-3 for the rest.
      {"/o/a.ts", "mp2", 192000, {"mp2", none, "320k"}},
      {"/o/a.m2ts", "pcm_bluray", 4608000, {"ac3", none, "640k"}},
      {"/o/a.mts", "aac", 128000, {"aac", "aac_low", "320k"}},
  };
  for (const Case& c : cases) {
    // Many rows share an output path, so the failure message needs the source codec as well to
    // point at one row.
    EXPECT_EQ(choose_audio_codec(c.output, audio(c.source, c.bitrate)), c.expected)
        << c.output << " " << c.source;
  }
}

// ALAC holds four channels only as 4.0: four without a centre go into a codec that holds them.
TEST(ChooseAudioCodec, FourChannelsWithoutACentreKeepThemInTheMp4Family) {
  const std::nullopt_t none = std::nullopt;
  // 256000 lies under the 320k floor, which is why the AAC result for .m4v below reads "320k" and
  // not "256k".
  AudioStreamInfo quad = audio("aac", 256000);
  quad.channels = 4;
  quad.channel_layout = "quad";
  // The copy differs from quad in the layout name alone, so the change from FLAC to ALAC for .mp4
  // can come from nothing but the layout.
  AudioStreamInfo four = quad;
  four.channel_layout = "4.0";
  // The substitute differs within the family: FLAC for .mp4, AAC for .m4v and 24-bit PCM for .mov.
  // A change that treats the three extensions as one container fails here.
  EXPECT_EQ(choose_audio_codec("/o/a.mp4", quad), (AudioCodecChoice{"flac", none, none}));
  EXPECT_EQ(choose_audio_codec("/o/a.m4v", quad), (AudioCodecChoice{"aac", "aac_low", "320k"}));
  EXPECT_EQ(choose_audio_codec("/o/a.mov", quad), (AudioCodecChoice{"pcm_s24le", none, none}));
  EXPECT_EQ(choose_audio_codec("/o/a.mp4", four), (AudioCodecChoice{"alac", none, none}));
  // Matroska already gets FLAC from the table, so the four-channel rule leaves its result as it
  // was.
  EXPECT_EQ(choose_audio_codec("/o/a.mkv", quad), (AudioCodecChoice{"flac", none, none}));
}

// These are encoder names as they appear after "-c:a", so MP3 is asked for as "libmp3lame" and not
// by the source codec name "mp3".
TEST(MaxEncoderChannels, NamesTheLimitOfEachEncoderTheTableChooses) {
  EXPECT_EQ(max_encoder_channels("flac"), 8u);
  EXPECT_EQ(max_encoder_channels("alac"), 8u);
  EXPECT_EQ(max_encoder_channels("aac"), 8u);
  EXPECT_EQ(max_encoder_channels("ac3"), 6u);
  EXPECT_EQ(max_encoder_channels("eac3"), 6u);
  EXPECT_EQ(max_encoder_channels("libmp3lame"), 2u);
  EXPECT_EQ(max_encoder_channels("mp2"), 2u);
  // An empty result means that no limit is named, which a caller has to tell apart from a limit of
  // zero.
  EXPECT_EQ(max_encoder_channels("pcm_s16le"), std::nullopt);
  EXPECT_EQ(encoder_display_name("flac"), "FLAC");
  // A name without a display form of its own comes back unchanged, so the result can still be
  // shown.
  EXPECT_EQ(encoder_display_name("pcm_s24le"), "pcm_s24le");
}

TEST(OutputExtension, IsTheLoweredTextAfterTheLastDot) {
  EXPECT_EQ(output_extension("/o/a.b.MKV"), "mkv");
  // Without a dot the whole path is the result, not an empty string. It then matches no container
  // name, which is how "/o/noextension" ends up with the general choices in the codec table.
  EXPECT_EQ(output_extension("/o/film"), "/o/film");
  EXPECT_EQ(output_extension("/o/film."), "");
}

// The comparison covers order as well as content, because FFmpeg applies output options to the
// next output file named; the output path therefore has to stay last.
TEST(BuildEncodeArgs, MkvWithVideoMatchesTheWholeList) {
  MediaInfo media = media_with_video(0, std::nullopt);
  // The E-AC-3 source becomes FLAC in Matroska, so neither a profile nor "-b:a" shows up despite
  // the known bitrate. The graph text goes in untouched, while its label "lnout" gains brackets
  // for "-map". The question mark in "0:s?" lets a source without subtitles pass.
  Args args = build_encode_args("/in/film.mkv", "/out/film.quillbrook-drc.mkv", media,
                                audio("eac3", 640000), "[0:1]anull[lnout]", "lnout");
  EXPECT_EQ(args, (Args{"-y",
                        "-hide_banner",
                        "-i",
                        "/in/film.mkv",
                        "-map",
                        "0:0",
                        "-c:v",
                        "copy",
                        "-filter_complex",
                        "[0:1]anull[lnout]",
                        "-map",
                        "[lnout]",
                        "-c:a",
                        "flac",
                        "-ar",
                        "48000",
                        "-map",
                        "0:s?",
                        "-c:s",
                        "copy",
                        "-map_chapters",
                        "0",
                        "-map_metadata",
                        "0",
                        "-map_metadata:s:v:0",
                        "0:s:0",
                        "-map_metadata:s:a:0",
                        "0:s:1",
                        "-max_interleave_delta",
                        "60000000",
                        "/out/film.quillbrook-drc.mkv"}));
}

TEST(BuildEncodeArgs, AviWithAacAndRotatedVideoAtIndexTwo) {
  // Index 2 has to turn up twice, in "-map 0:2" and in "0:s:2", while the output side stays
  // "s:v:0" because numbering starts afresh there. A rotation of 270 is written as 360 - 270 = 90.
  MediaInfo media = media_with_video(2, 270);
  AudioStreamInfo source = audio("aac", 128000, 0);
  // A rate other than the helper's 48000 shows that "-ar" follows the source stream and is not a
  // constant.
  source.sample_rate = 44100;
  Args args =
      build_encode_args("/in/a.avi", "/out/a.quillbrook-drc.avi", media, source, "G", "aout");
  EXPECT_EQ(args, (Args{"-y",
                        "-hide_banner",
                        "-i",
                        "/in/a.avi",
                        "-map",
                        "0:2",
                        "-c:v",
                        "copy",
                        "-filter_complex",
                        "G",
                        "-map",
                        "[aout]",
                        "-c:a",
                        "aac",
                        "-profile:a",
                        "aac_low",
                        "-b:a",
                        "320k",
                        "-ar",
                        "44100",
                        "-map",
                        "0:s?",
                        "-c:s",
                        "copy",
                        "-map_chapters",
                        "0",
                        "-map_metadata",
                        "0",
                        "-map_metadata:s:v:0",
                        "0:s:2",
                        "-metadata:s:v:0",
                        "rotate=90",
                        "-map_metadata:s:a:0",
                        "0:s:0",
                        "-max_interleave_delta",
                        "60000000",
                        "/out/a.quillbrook-drc.avi"}));
}

TEST(BuildEncodeArgs, Mp4FamilyGetsAlacAndFaststart) {
  // The mixed-case extensions check that both the codec choice and the container flags ignore
  // case, while the output path itself is passed on as given.
  for (const char* output : {"/o/a.quillbrook-drc.mp4", "/o/a.M4V", "/o/a.Mov"}) {
    Args args = build_encode_args("/in/a.mp4", output, media_with_video(0, std::nullopt),
                                  audio("aac", 128000), "G", "aout");
    // The AAC source would keep AAC with a profile and bitrate in an AVI file; ALAC here brings
    // neither, so the two options have to be missing altogether.
    EXPECT_EQ(value_of(args, "-c:a"), "alac") << output;
    EXPECT_EQ(value_of(args, "-movflags"), "+faststart") << output;
    EXPECT_THAT(args, Not(Contains("-profile:a"))) << output;
    EXPECT_THAT(args, Not(Contains("-b:a"))) << output;
    // The container flags come just before the output.
    ASSERT_GE(args.size(), 3u);
    // Counting from the end, the last entry is the output, the one before it "+faststart" and the
    // third "-movflags". The size check above keeps the unsigned subtraction from wrapping.
    EXPECT_EQ(args[args.size() - 3], "-movflags");
    EXPECT_EQ(args.back(), output);
  }
}

TEST(BuildEncodeArgs, AudioOnlyLeavesOutTheVideoParts) {
  MediaInfo media;  // no video
  // With no film, the stream map, "-c:v" and the "s:v:0" tags all drop out, but the subtitle,
  // chapter and global metadata options remain. The audio has index 0 here, so its tags come from
  // "0:s:0".
  Args args = build_encode_args("/in/a.flac", "/out/a.quillbrook-drc.mka", media,
                                audio("flac", std::nullopt, 0), "G", "aout");
  EXPECT_EQ(args, (Args{"-y",
                        "-hide_banner",
                        "-i",
                        "/in/a.flac",
                        "-filter_complex",
                        "G",
                        "-map",
                        "[aout]",
                        "-c:a",
                        "flac",
                        "-ar",
                        "48000",
                        "-map",
                        "0:s?",
                        "-c:s",
                        "copy",
                        "-map_chapters",
                        "0",
                        "-map_metadata",
                        "0",
                        "-map_metadata:s:a:0",
                        "0:s:0",
                        "-max_interleave_delta",
                        "60000000",
                        "/out/a.quillbrook-drc.mka"}));
}

// A film with a cover, two subtitle tracks and a font, its second audio track chosen.
MediaInfo library_media() {
  // Each stream has its own index: cover 0, film 1, audio 2 and 3, subtitles 4 and 5, font 6. A
  // number in the argument list therefore tells which stream it came from; keep them distinct when
  // adding more.
  MediaInfo media = media_with_video(1, std::nullopt);
  media.cover_indices = {0};
  media.subtitle_indices = {4, 5};
  media.attachment_indices = {6};
  AudioCarryInfo first;
  first.index = 2;
  // This track is not the chosen one, so its "default" must not appear among the arguments;
  // finding it there would mean that the carry entry was picked by position instead of by index.
  first.dispositions = {"default"};
  AudioCarryInfo second;
  second.index = 3;
  second.dispositions = {"comment", "hearing_impaired"};
  // The builder is expected to write these names with an empty value, as in "BPS=", which makes
  // FFmpeg drop the tag. They would otherwise be copied from the source and describe audio that
  // has since been encoded again.
  second.statistics_tags = {"BPS", "NUMBER_OF_BYTES-eng"};
  media.audio_carry = {first, second};
  return media;
}

// The arguments from the first "-map" after the subtitle map up to the interleave option.
Args carried_part(const Args& args) {
  // The search finds the value of the subtitle map, not its "-map". Five entries are skipped from
  // there: "0:s?", "-c:s", "copy", "-map_chapters" and "0". Adding an option among them means
  // changing the 5 as well.
  auto begin = std::find(args.begin(), args.end(), "0:s?");
  auto end = std::find(args.begin(), args.end(), "-max_interleave_delta");
  // A missing marker or too short a gap gives an empty list. The expected lists in these tests are
  // not empty, so a broken argument order shows up as a failed comparison.
  if (begin == args.end() || end == args.end() || begin + 5 > end) return {};
  return Args(begin + 5, end);
}

TEST(BuildEncodeArgs, CarriesWhatEachContainerHoldsWithTheTagsOfEveryKeptStream) {
  const MediaInfo media = library_media();
  // Index 3 selects the second carry entry of library_media, whose two dispositions are joined
  // into "comment+hearing_impaired".
  const AudioStreamInfo chosen = audio("aac", 128000, 3);
  // This block is the same for all containers in the test. Source indices on the right map to
  // output positions on the left, so subtitles 4 and 5 become "s:s:0" and "s:s:1".
  const Args common_tags = {"-map_metadata",       "0",
                            "-map_metadata:s:v:0", "0:s:1",
                            "-map_metadata:s:a:0", "0:s:3",
                            "-metadata:s:a:0",     "BPS=",
                            "-metadata:s:a:0",     "NUMBER_OF_BYTES-eng=",
                            "-disposition:a:0",    "comment+hearing_impaired",
                            "-map_metadata:s:s:0", "0:s:4",
                            "-map_metadata:s:s:1", "0:s:5"};
  // Stream maps go in front of the shared tags and the tags of those extra streams behind them, so
  // one container's list is head, common_tags, tail. For .ts and .mov both ends are empty and the
  // shared block stands alone.
  auto with = [&](Args head, const Args& tail) {
    Args all = std::move(head);
    all.insert(all.end(), common_tags.begin(), common_tags.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* output;
    Args expected;
  };
  const Case cases[] = {
      // MP4 family: the cover after the film, as a cover; no attachments.
      {"/o/a.mp4", with({"-map", "0:0"}, {"-map_metadata:s:v:1", "0:s:0"})},
      {"/o/a.M4A", with({"-map", "0:0"}, {"-map_metadata:s:v:1", "0:s:0"})},
      // Matroska: the font with its name and type; no cover track.
      {"/o/a.mkv", with({"-map", "0:6"}, {"-map_metadata:s:t:0", "0:s:6"})},
      // Others: neither (FFmpeg's QuickTime muxer leaves a cover out).
      {"/o/a.ts", with({}, {})},
      {"/o/a.mov", with({}, {})},
  };
  for (const Case& c : cases) {
    const Args args = build_encode_args("/in/a", c.output, media, chosen, "G", "aout");
    EXPECT_EQ(carried_part(args), c.expected) << c.output;
    // carried_part stops in front of this option, so its value needs a check of its own.
    EXPECT_EQ(value_of(args, "-max_interleave_delta"), "60000000") << c.output;
  }
}

TEST(BuildEncodeArgs, ACoverWithoutAFilmIsCopiedAsItIs) {
  // Without a film the cover is the first video stream of the output. It has to bring "-c:v copy"
  // itself, and its tags go to "s:v:0" instead of the "s:v:1" seen when a film comes first.
  MediaInfo media;
  media.cover_indices = {1};
  const Args args =
      build_encode_args("/in/a.m4a", "/o/a.m4a", media, audio("aac", 128000, 0), "G", "aout");
  EXPECT_EQ(carried_part(args),
            (Args{"-map", "0:1", "-c:v", "copy", "-map_metadata", "0", "-map_metadata:s:a:0",
                  "0:s:0", "-map_metadata:s:v:0", "0:s:1"}));
}

// The cover pictures of a source: a named JPEG, a PNG without a name, a GIF, and JPEGs whose
// names cannot stand as a file name or would trip the argument deny list.
MediaInfo media_with_cover_pictures() {
  MediaInfo media = media_with_video(0, std::nullopt);
  // The fields are stream index, codec and file name. Index 4 has a codec that is not kept; 3, 5,
  // 6 and 7 have names that get replaced, being empty, holding slashes or containing "Color=".
  media.cover_pictures = {{2, "mjpeg", "poster.jpg"},     {3, "png", ""},
                          {4, "gif", "moving.gif"},       {5, "mjpeg", "../x/up.jpg"},
                          {6, "mjpeg", "http://a/b.jpg"}, {7, "png", "Color=Red.png"}};
  // Both lists have to name the same streams, so the indices are derived from the pictures instead
  // of being written out a second time.
  for (const CoverPictureInfo& cover : media.cover_pictures) {
    media.cover_indices.push_back(cover.index);
  }
  return media;
}

TEST(MatroskaCoverAttachments, KeepsJpegAndPngCoversUnderAPlainName) {
  const MediaInfo media = media_with_cover_pictures();
  // The GIF at index 4 is gone, and the others keep their order. A replaced name is "cover" plus
  // the extension that fits the codec, so 5 and 6 both become "cover.jpg"; equal names are
  // accepted. The last field is still empty: it is the path of the extracted picture, which
  // "-attach" needs later.
  const std::vector<CoverAttachment> expected = {{2, "image/jpeg", "poster.jpg", "jpg", ""},
                                                 {3, "image/png", "cover.png", "png", ""},
                                                 {5, "image/jpeg", "cover.jpg", "jpg", ""},
                                                 {6, "image/jpeg", "cover.jpg", "jpg", ""},
                                                 {7, "image/png", "cover.png", "png", ""}};
  EXPECT_EQ(matroska_cover_attachments("/o/a.mkv", media), expected);
  EXPECT_EQ(matroska_cover_attachments("/o/a.MKA", media), expected);
  for (const char* other : {"/o/a.mp4", "/o/a.m4a", "/o/a.mov", "/o/a.ts"}) {
    EXPECT_TRUE(matroska_cover_attachments(other, media).empty()) << other;
  }
}

TEST(BuildCoverExtractArgs, CopiesTheOnePacketAsItIs) {
  // Stream copy into the "data" format writes the packet's bytes without decoding them, so the
  // file holds the picture as stored. The format has to be named, since FFmpeg would otherwise
  // choose one from the ".png" ending. The 4 is the index within the whole source, not a count of
  // covers.
  EXPECT_EQ(build_cover_extract_args("/in/a.mkv", 4, "/proc/self/fd/9/cover-0.png"),
            (Args{"-y", "-hide_banner", "-i", "/in/a.mkv", "-map", "0:4", "-c", "copy", "-frames:v",
                  "1", "-f", "data", "/proc/self/fd/9/cover-0.png"}));
}

TEST(BuildEncodeArgs, AMatroskaOutputAttachesItsCoversAfterTheSourcesAttachments) {
  const MediaInfo media = library_media();
  const AudioStreamInfo chosen = audio("aac", 128000, 3);
  // The paths are filled in this time, as they would be once the pictures have been extracted;
  // each one becomes the value of an "-attach".
  const std::vector<CoverAttachment> covers = {{0, "image/jpeg", "poster.jpg", "jpg", "/c/0.jpg"},
                                               {7, "image/png", "cover.png", "png", "/c/1.png"}};
  const Args mkv = build_encode_args("/in/a", "/o/a.mkv", media, chosen, "G", "aout", covers);
  const Args carried = carried_part(mkv);
  // The font from the source takes attachment position 0, so the covers are numbered from 1:
  // "s:t:1" and "s:t:2". Numbering them from 0 would put a cover's name and type on the font.
  const Args expected_head = {"-map",
                              "0:6",
                              "-attach",
                              "/c/0.jpg",
                              "-metadata:s:t:1",
                              "mimetype=image/jpeg",
                              "-metadata:s:t:1",
                              "filename=poster.jpg",
                              "-attach",
                              "/c/1.png",
                              "-metadata:s:t:2",
                              "mimetype=image/png",
                              "-metadata:s:t:2",
                              "filename=cover.png",
                              "-map_metadata",
                              "0"};
  // The length is checked with ASSERT because the next line forms an iterator that many entries
  // into the list.
  ASSERT_GE(carried.size(), expected_head.size());
  EXPECT_EQ(Args(carried.begin(), carried.begin() + static_cast<long>(expected_head.size())),
            expected_head);
  // Index 0 is the source's cover stream. It now travels as an attachment, so mapping it as well
  // would store the picture twice.
  EXPECT_EQ(std::count(mkv.begin(), mkv.end(), "0:0"), 0) << "no cover track";
  // The last entry still refers to the font at index 6, so adding covers has not pushed its tags
  // out of the list.
  EXPECT_EQ(carried.back(), "0:s:6");
  // Every other container leaves the covers out of the list.
  for (const char* output : {"/o/a.mp4", "/o/a.mov", "/o/a.ts"}) {
    // The list built with covers has to equal the one built without the argument, so a caller may
    // pass them whatever the container is.
    EXPECT_EQ(build_encode_args("/in/a", output, media, chosen, "G", "aout", covers),
              build_encode_args("/in/a", output, media, chosen, "G", "aout"))
        << output;
  }
}

TEST(AddFilterAndCodecArgs, AppendsOptionalProfileAndBitrate) {
  // The entry already present shows that the function appends and leaves earlier arguments alone.
  Args args = {"x"};
  add_filter_and_codec_args(args, "G", "previewout", "aac", "aac_low", "192k");
  EXPECT_EQ(args, (Args{"x", "-filter_complex", "G", "-map", "[previewout]", "-c:a", "aac",
                        "-profile:a", "aac_low", "-b:a", "192k"}));
  Args bare;
  // An empty optional removes the option name together with its value; a name left alone would
  // make FFmpeg take the next argument as its value.
  add_filter_and_codec_args(bare, "G", "aout", "flac", std::nullopt, std::nullopt);
  EXPECT_EQ(bare, (Args{"-filter_complex", "G", "-map", "[aout]", "-c:a", "flac"}));
}

TEST(AddMetadataArgs, MapsVideoMetadataAndRotation) {
  Args none;
  add_metadata_args(none, std::nullopt);
  EXPECT_EQ(none, (Args{"-map_metadata", "0"}));

  VideoStreamInfo video;
  video.index = 3;
  Args plain;
  // The rotation has not been set yet, so the stream's metadata is mapped but no "rotate" tag is
  // written.
  add_metadata_args(plain, video);
  EXPECT_EQ(plain, (Args{"-map_metadata", "0", "-map_metadata:s:v:0", "0:s:3"}));

  // The tag carries the counter-clockwise angle the muxer expects.
  for (auto [rotation, tag] :
       {std::pair{90, "rotate=270"}, std::pair{180, "rotate=180"}, std::pair{270, "rotate=90"}}) {
    // The tag is 360 minus the stored angle: 90 gives 270 and 270 gives 90. With 180 both sides
    // agree, so that case alone would not reveal a missing conversion.
    video.rotation = rotation;
    // A fresh list is needed in each round, as the function appends and would otherwise pile up
    // the tags of earlier angles.
    Args rotated;
    add_metadata_args(rotated, video);
    EXPECT_EQ(rotated,
              (Args{"-map_metadata", "0", "-map_metadata:s:v:0", "0:s:3", "-metadata:s:v:0", tag}));
  }
}

TEST(AddContainerFlags, OnlyForMp4Family) {
  for (const char* output : {"a.mp4", "a.MP4", "a.m4v", "a.mov"}) {
    Args args;
    add_container_flags(args, output);
    EXPECT_EQ(args, (Args{"-movflags", "+faststart"})) << output;
  }
  // "a.mp4.mkv" counts by its last extension, and for "a.mp4/x" the text after the last dot is
  // "mp4/x", which matches nothing. "a.m4a" gets no flags either, although it carries covers in
  // the same way as .mp4.
  for (const char* output : {"a.mkv", "a.mp4.mkv", "a.m4a", "a.avi", "a.mp4/x"}) {
    Args args;
    add_container_flags(args, output);
    EXPECT_TRUE(args.empty()) << output;
  }
}

}  // namespace
}  // namespace qdrc
