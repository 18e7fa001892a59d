// What the shape tests share: the generated films and the checks of a written file, all made
// with the system's ffmpeg and ffprobe.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_media.hpp"
#include "support.hpp"

namespace qdrc::test::shapes {

// The pink noise of the other tests, `seconds` long.
inline std::string noise(double seconds) {
  return noise_source(seconds);
}

// A 440 Hz tone, `seconds` long.
inline std::string tone(double seconds) {
  return "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
}

// A pan of one input channel onto `count` output channels, each at its gain (0: silent).
inline std::string spread(int count, const std::vector<double>& gains) {
  std::string text = "pan=" + std::to_string(count) + "c";
  for (int c = 0; c < count; ++c) {
    const double gain = c < static_cast<int>(gains.size()) ? gains[static_cast<std::size_t>(c)] : 0;
    if (gain == 0) continue;
    text += "|c" + std::to_string(c) + "=" + std::to_string(gain) + "*c0";
  }
  return text;
}

// What the written file holds and how it decodes and sounds.
struct Written {
  std::string audio_codec;
  int channels = 0;
  std::string decode_errors;              // what "ffmpeg -v error -i out -f null -" prints
  double integrated_lufs = std::nan("");  // ebur128 over every channel of the first audio stream
  double true_peak_dbtp = std::nan("");
};

inline double number_after(const std::string& text, const std::string& heading,
                           const std::string& marker) {
  std::size_t at = text.rfind(heading);
  if (at == std::string::npos) return std::nan("");
  at = text.find(marker, at);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + marker.size(), nullptr);
}

inline Written inspect(const std::filesystem::path& file) {
  Written written;
  const auto streams = nlohmann::json::parse(ffprobe_json(file), nullptr, false);
  if (streams.is_object() && streams.contains("streams")) {
    for (const auto& stream : streams["streams"]) {
      if (stream.value("codec_type", "") != "audio") continue;
      written.audio_codec = stream.value("codec_name", "");
      written.channels = stream.value("channels", 0);
      break;
    }
  }
  written.decode_errors =
      run_command({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"})
          .err;
  const CommandResult meter =
      run_command({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-map", "0:a:0",
                   "-af", "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
  written.integrated_lufs = number_after(meter.err, "Integrated loudness:", "I:");
  written.true_peak_dbtp = number_after(meter.err, "True peak:", "Peak:");
  return written;
}

}  // namespace qdrc::test::shapes
