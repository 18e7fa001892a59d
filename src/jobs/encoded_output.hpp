// The checks of a finished encode before it may replace anything at the output's name: FFmpeg
// can exit 0 having written nothing of use.
//
// Contract for callers (the job pipeline):
// - Both look at the run's partial file through the runner (registered under job_id, so a
//   cancel kills the probe) and through the file-call lane of its folder (file_calls.hpp).
// - Neither changes or removes the file; the caller discards a refused one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "audio/loudness.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

// The finished encode holds something: Job "The encode wrote no output file" / "The encode
// wrote an empty file"; with `has_film`, Job "The encoded file has lost the picture" when it
// has no picture; Job "The encoded file has no readable audio stream" (with the probe's error
// in brackets when ffprobe cannot read the file) unless an audio stream has channels or its
// first frame decodes to some.
Task<Status> check_encoded_output(FfmpegRunner& runner, const std::string& partial,
                                  const std::string& job_id, bool has_film,
                                  std::function<bool()> cancel_requested);

// Whether the first audio packet of the file decodes to sound with channels, read as a player
// reads it: past the stream parameters that ffprobe's default look at the file's beginning
// may not have reached. False also when ffprobe fails or answers something else.
Task<bool> first_audio_frame_decodes(FfmpegRunner& runner, const std::string& partial,
                                     const std::string& job_id);

// What the source lets the check expect of the processed sound.
struct SourceSound {
  // Pass 1 measured sound (measured_sound); false also when nothing was measured.
  bool has_sound = false;
  // Seconds from the source's start to the end of the chosen track (audio_track_end), when known.
  std::optional<double> track_end;
};

// The loudness below which the meter counts nothing: its absolute gate.
inline constexpr double kSilenceLufs = -70.0;

// True when pass 1's integrated loudness, loudnorm's or the all-channel one, lies above
// kSilenceLufs: the source's chosen track, as the graph makes it, holds sound.
bool measured_sound(const LoudnormMeasurement& measured);

// The processed sound is all there, judged on the partial's first audio stream (the processed
// track): Job "The encoded sound is silent, but the source's is not" when `source.has_sound`
// and no stretch of it reaches kSilenceLufs (its first minute is measured first, the whole
// only when that is silent); Job "The encoded sound ends {n} s before the source's (at {a} of
// {b} s)" when it ends more than a second before `source.track_end`. A measuring run that fails
// refuses the file too: Job "The encoded sound could not be measured ({the run's error})".
Task<Status> check_encoded_sound(FfmpegRunner& runner, const std::string& partial,
                                 const std::string& job_id, const SourceSound& source,
                                 std::function<bool()> cancel_requested);

}  // namespace qdrc
