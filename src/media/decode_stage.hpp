// The decode stage of a staged run: a tool of its own that decodes the chosen audio track to raw
// samples of one format and writes them into a pipe, from which the DRC run reads the track
// instead of reading it from the file (runner.hpp, run_piped_media_tools).
//
// Why a stage of its own: a recording whose track changes its layout or rate mid-stream (a
// broadcast's 2.0 -> 5.1 at a programme's boundary) makes FFmpeg build the filter graph anew at
// the change, and the DRC graph's look-ahead loses what it held; a graph that only converts
// holds nothing and survives the change whole. A raw pipe carries no time stamps, so the stage
// also closes nothing that the source leaves open: a stretch without audio (a gap, packets the
// decoder drops) is filled with silence from the time stamps, so the sound after it stays where
// it was.
//
// Pure functions, any thread, never fail. The lists hold arguments without the program name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

// A stretch of the source to decode: from `seek_secs`, for `duration_secs`.
struct DecodeWindow {
  double seek_secs = 0.0;
  double duration_secs = 0.0;
};

// The stage's arguments: the track `stream` of `input_path` (from the window's start, when one
// is given), gaps filled from its own first sample on, written to standard output as 32-bit
// float at the stream's rate and layout (its channel count when it states no layout).
std::vector<std::string> build_decode_stage_args(std::string_view input_path,
                                                 const AudioStreamInfo& stream,
                                                 std::optional<DecodeWindow> window = std::nullopt);

// The input arguments of a run that reads raw samples of `stream`'s rate and channels on its
// standard input: "-f {sample_format} -ar {rate} -ch_layout {layout}" ("-ac {channels}" without
// a layout) "-i pipe:0".
std::vector<std::string> raw_pipe_input_args(std::string_view sample_format,
                                             const AudioStreamInfo& stream);

// The input arguments of the run that reads the stage's pipe: raw_pipe_input_args in f32le.
std::vector<std::string> decode_stage_input_args(const AudioStreamInfo& stream);

// `graph_text` with every pad that reads the file's stream "[0:{stream_index}]" reading the
// pipe's input instead, "[{pipe_input}:0]" (the pipe's input holds one stream); the rest of the
// text stays as it is.
std::string graph_reading_decode_stage(std::string_view graph_text, std::uint64_t stream_index,
                                       unsigned pipe_input);

// `args` with the pipe's input (decode_stage_input_args) right after the first "-i
// {input_path}", so that it is the second input and every "0:..." of the list still names the
// file's streams.
std::vector<std::string> with_decode_stage_input(std::vector<std::string> args,
                                                 std::string_view input_path,
                                                 const AudioStreamInfo& stream);

// `args` with `pipe_input` (the input arguments of a pipe on standard input) right after the
// first "-i {input_path}", as with_decode_stage_input places the decode stage's.
std::vector<std::string> with_pipe_input(std::vector<std::string> args, std::string_view input_path,
                                         const std::vector<std::string>& pipe_input);

// The words that lead a run's failure when the decode stage caused it.
inline constexpr std::string_view kDecodeStageFailureLead = "Decoding the audio track failed";

// The decode stage as the first tool of a piped run (the input counts as checked: the caller's
// probe has just read it as a regular file). With `input_fd` (a descriptor of this program open
// on that file) the stage reads the file through it ("/proc/self/fd/N", handed on to the stage),
// so that the sound it decodes comes from the file the caller opened, whatever happens to the
// name meanwhile; the caller keeps it open until the run has ended.
PipedSource decode_stage_source(std::string_view input_path, const AudioStreamInfo& stream,
                                std::optional<DecodeWindow> window = std::nullopt,
                                std::optional<int> input_fd = std::nullopt);

}  // namespace qdrc
