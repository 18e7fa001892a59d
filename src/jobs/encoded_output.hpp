// The checks of a finished encode before it may replace anything at the output's name: FFmpeg
// can exit 0 having written nothing of use.
//
// Contract for callers (the job pipeline):
// - Both look at the run's partial file through the runner (registered under job_id, so a
//   cancel kills the probe) and through the file-call lane of its folder (file_calls.hpp).
// - Neither changes or removes the file; the caller discards a refused one.
#pragma once

#include <functional>
#include <string>

#include "error.hpp"
#include "ffmpeg/runner.hpp"
#include "runtime.hpp"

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

}  // namespace qdrc
