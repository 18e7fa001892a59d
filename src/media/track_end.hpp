// Where an audio track ends in its file: the end of its last packet as the container stamps it,
// read by ffprobe without decoding, so a source and its encode are measured alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

// The latest packet end (pts_time plus duration_time, in seconds) in the lines of ffprobe's
// "-show_entries packet=pts_time,duration_time -of csv=p=0" listing; lines that do not read as
// such are passed over. None when no line does.
std::optional<double> latest_packet_end(std::string_view listing);

// True for the containers that stamp every packet with its time, so that a look at the file's
// last stretch after a seek reads exact times (Matroska, MP4, MPEG-TS and -PS, AVI, Ogg, FLAC,
// WAV, ASF). A bare elementary stream (ADTS AAC, AC-3, MP3) stamps the packets after a seek by
// an estimate from the bit rate only.
bool stamps_every_packet(std::string_view format_name);

// Seconds from the file's start (`media.start_time`, 0 when unknown) to the end of the last
// packet of `stream` (a stream specifier: "2" for the stream at index 2, "a:0" for the first
// audio stream). When the container stamps every packet ffprobe reads only the file's last 30
// seconds, and the whole file when those hold no packet of the stream (a track that ends long
// before the picture); otherwise it reads the whole file. Runs through the runner with
// `options` (a job's id and cancel check) and a stall limit of the runner's query_time_limit.
// None when ffprobe fails or lists no packet of the stream: the caller cannot tell.
Task<std::optional<double>> audio_track_end(FfmpegRunner& runner, const MediaInfo& media,
                                            std::string stream, RunOptions options = {});

}  // namespace qdrc
