// The FFmpeg argument list of a job's encode, and the pieces of it that preview clips reuse.
//
// The first video stream is copied, the chosen audio goes through the filter graph and is
// encoded again with a codec that suits the output container and the source, subtitles,
// chapters and metadata are carried over, MP4-family outputs get faststart. Pure functions,
// any thread, never fail. The lists hold arguments without the program name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/probe.hpp"

namespace qdrc {

// The audio encoder settings for an output path and a source stream.
struct AudioCodecChoice {
  std::string codec;                   // "-c:a" value
  std::optional<std::string> profile;  // "-profile:a" value
  std::optional<std::string> bitrate;  // "-b:a" value, e.g. "320k"
  friend bool operator==(const AudioCodecChoice&, const AudioCodecChoice&) = default;
};

// The text after the last "." of the whole path text (the whole text without one), ASCII
// letters lowered.
std::string output_extension(std::string_view output_path);

// mkv/mka: flac; mp4/m4v/mov: alac, except for four channels without a centre ("quad"), which
// ALAC cannot hold: flac in mp4 (written with "-strict -2"), pcm_s24le in mov, aac (aac_low, the
// table's bit rate, at least 320 kbit/s) in m4v; wav: PCM (the
// source's little-endian PCM format, else pcm_s16le); otherwise by source codec (exact,
// case-sensitive) with a bitrate of max(bitrate/1000, 320) kbit/s when the source states one,
// except where the container cannot carry that choice: an MPEG program stream (mpg/mpeg/vob) keeps
// AC-3 and MP3, takes mp2 for an MP2 source and AC-3 for any other; an MPEG-TS output (ts/m2ts/mts)
// takes mp2 for an MP2 source and AC-3 in place of FLAC; an ASF output (wmv/asf/wma) takes the
// source's WMA v1/v2 in place of FLAC, else AC-3 (AC-3 at most 640 kbit/s).
AudioCodecChoice choose_audio_codec(std::string_view output_path, const AudioStreamInfo& audio);

// The most channels FFmpeg's encoder of that "-c:a" value takes (flac, alac, aac and libopus 8,
// ac3 and eac3 6, libmp3lame, mp2, wmav1 and wmav2 2); none for the PCM codecs and any other.
std::optional<std::uint32_t> max_encoder_channels(std::string_view codec);

// The encoder's name as a person reads it: "FLAC", "ALAC", "AC-3", ...; the value itself for
// any other.
std::string encoder_display_name(std::string_view codec);

// A cover that a Matroska output holds as an attachment, the way Matroska files hold covers
// (FFmpeg's Matroska muxer would write a copied attached picture as a one-frame video track);
// its demuxer presents such an attachment as an attached picture again.
struct CoverAttachment {
  std::uint64_t index = 0;  // the cover's position in the source's streams
  std::string mimetype;     // "image/jpeg" or "image/png"
  std::string filename;     // the name the attachment is stored under
  std::string extension;    // "jpg" or "png", for the file that holds the picture's bytes
  std::string path;         // that file, as the tool opens it; set by the caller
  friend bool operator==(const CoverAttachment&, const CoverAttachment&) = default;
};

// The covers that an mkv/mka output keeps as attachments, in the order of cover_pictures: the
// JPEG (mjpeg) and PNG ones, each under the source's "filename" tag when that is a plain file
// name that the argument deny list lets through, else "cover.jpg" or "cover.png". Empty for
// other outputs. `path` is left empty.
std::vector<CoverAttachment> matroska_cover_attachments(std::string_view output_path,
                                                        const MediaInfo& media);

// "-y -hide_banner -i <input> -map 0:<index> -c copy -frames:v 1 -f data <file>": the cover's
// one packet written as it is, which is the picture file's bytes.
std::vector<std::string> build_cover_extract_args(std::string_view input_path, std::uint64_t index,
                                                  std::string_view file);

// `audio` is the processed track as the encoder receives it (the graph's channels and layout)
// with the source stream's index and rate.
// "-y -hide_banner -i <input> [-map 0:<v> -c:v copy] <filter and codec> [-strict -2] -ar <rate>
//  -map 0:s? -c:s copy -map_chapters 0 <carried stream maps> <cover attachments> <metadata>
//  <carried stream metadata> <interleave> <container flags> <output>".
// `output_label` is the graph's output pad, no brackets. `covers` (from
// matroska_cover_attachments, their files extracted) are written for mkv/mka outputs only.
std::vector<std::string> build_encode_args(std::string_view input_path,
                                           std::string_view output_path, const MediaInfo& media,
                                           const AudioStreamInfo& audio,
                                           std::string_view filter_graph,
                                           std::string_view output_label,
                                           const std::vector<CoverAttachment>& covers = {});

// Appends, for an mkv/mka output, per cover "-attach <path> -metadata:s:t:<k> mimetype=<type>
// -metadata:s:t:<k> filename=<name>", k counting on after the source's attachments (which the
// output holds first); nothing otherwise.
void add_cover_attachment_args(std::vector<std::string>& args, std::string_view output_path,
                               const MediaInfo& media, const std::vector<CoverAttachment>& covers);

// Appends "-filter_complex <graph> -map [<label>] -c:a <codec>" then "-profile:a <profile>"
// and "-b:a <bitrate>" when given.
void add_filter_and_codec_args(std::vector<std::string>& args, std::string_view filter_graph,
                               std::string_view output_label, std::string_view codec,
                               std::optional<std::string_view> profile,
                               std::optional<std::string_view> bitrate);

// Appends "-map_metadata 0", then for a video stream "-map_metadata:s:v:0 0:s:<index>", then
// for its rotation r (clockwise, as probed) "-metadata:s:v:0 rotate=<(360 - r) % 360>": the
// angle under which FFmpeg's muxer writes the same display matrix as the source's, so the output
// shows the picture turned as the source does (rotation 270 gives "rotate=90").
void add_metadata_args(std::vector<std::string>& args, const std::optional<VideoStreamInfo>& video);

// Appends "-map 0:<i>" for what the output container keeps beside the film, its sound and its
// subtitles: every cover (attached picture) for mp4/m4v/m4a/m4b, flac and mp3, every attachment
// (subtitle fonts) for mkv/mka.
void add_carried_stream_maps(std::vector<std::string>& args, std::string_view output_path,
                             const MediaInfo& media);

// Appends the tags of every kept stream from its source stream: "-map_metadata:s:a:0 0:s:<a>"
// and "-disposition:a:0 <flags>" (when the source track has any) for the processed audio,
// "-map_metadata:s:s:<k> 0:s:<i>" for each subtitle, and the same for the covers and
// attachments that add_carried_stream_maps maps.
void add_carried_stream_metadata_args(std::vector<std::string>& args, std::string_view output_path,
                                      const MediaInfo& media, const AudioStreamInfo& audio);

// Appends "-max_interleave_delta 60000000": packets are written in time order although the
// filter graph's audio comes out long after the copied video.
void add_interleave_args(std::vector<std::string>& args);

// Appends "-movflags +faststart" for mp4/m4v/mov outputs, nothing otherwise.
void add_container_flags(std::vector<std::string>& args, std::string_view output_path);

}  // namespace qdrc
