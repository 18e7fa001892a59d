// Recipes for the media the tests and the benchmarks generate with ffmpeg's lavfi sources:
// plain texts and argument lists, so a benchmark can use them without the test framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qdrc::test {

// Pink noise with a slow tremolo, so the compressor and both loudness passes have work to do.
inline std::string noise_source(double seconds, double amplitude = 0.2,
                                std::string_view tremolo_hz = "0.7") {
  return "anoisesrc=color=pink:amplitude=" + std::to_string(amplitude) +
         ":sample_rate=48000:duration=" + std::to_string(seconds) +
         ",tremolo=f=" + std::string(tremolo_hz) + ":d=0.8";
}

// The noise spread over 5.1 at a different level per channel (the centre as loud as the front).
inline std::string surround_noise_source(double seconds, std::string_view tremolo_hz = "0.7") {
  return noise_source(seconds, 0.2, tremolo_hz) +
         ",pan=5.1|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.4*c0";
}

inline std::string video_source(double seconds, std::string_view size = "160x90") {
  return "testsrc=size=" + std::string(size) + ":rate=25:duration=" + std::to_string(seconds);
}

// The video codec of the generated films: H.264 made as fast as it goes.
inline const std::vector<std::string>& fast_video_codec_args() {
  static const std::vector<std::string> args = {"-c:v",      "libx264",  "-preset",
                                                "ultrafast", "-pix_fmt", "yuv420p"};
  return args;
}

// `args` followed by `more`.
inline std::vector<std::string> joined(std::vector<std::string> args,
                                       const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace qdrc::test
