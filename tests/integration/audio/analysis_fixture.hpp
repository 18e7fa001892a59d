// Media and helpers shared by the analysis and preview tests.
//
// The long test file is made once per test process, on first use, into a folder that lives
// until the process ends; ctest runs each case in a process of its own, so only the cases that
// need it pay for it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "base/async/runtime.hpp"
#include "ffmpeg/runner.hpp"
#include "support.hpp"

namespace qdrc::test {

// Runs a task to its end on the pool (asio's future needs a default-constructible value).
template <class T>
T wait_for(asio::thread_pool& pool, Task<T> task) {
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *block_on(pool.get_executor(), wrapped(std::move(task)));
}

inline const TempDir& media_dir() {
  static const auto dir = std::make_unique<TempDir>();
  return *dir;
}

// 150 s, mono, 16 kHz FLAC in five 30-second stretches, so the five analysis windows start at
// 0, 30, 60, 90 and 120 s:
//   0- 30  typical: pink noise, about -34 dB
//  30- 60  quiet:   faint pink noise, about -64 dB
//  60- 90  loud:    1 kHz bursts peaking near -1 dB
//  90-120  speech (espeak-ng) buried under an 80 Hz hum that dominates the full band
// 120-150  typical: pink noise a little softer than the first stretch
inline std::filesystem::path make_long_media() {
  const auto speech = media_dir() / "speech.wav";
  const auto out = media_dir() / "long.flac";
  auto spoken = run_command(
      {"espeak-ng", "-s", "150", "-w", speech.string(),
       "Good evening. The train leaves at nine, and the station is already crowded with people "
       "carrying suitcases. Did you remember the tickets? I left them on the kitchen table, "
       "next to the keys. We still have time if we walk quickly. Look, there is the platform, "
       "and the conductor is waving at us."});
  if (spoken.exit_code != 0) {
    ADD_FAILURE() << "espeak-ng failed: " << spoken.err;
    return {};
  }
  const bool made =
      make_media({"-f",
                  "lavfi",
                  "-i",
                  "anoisesrc=c=pink:r=16000:a=0.1:d=30:seed=1",
                  "-f",
                  "lavfi",
                  "-i",
                  "anoisesrc=c=pink:r=16000:a=0.003:d=30:seed=2",
                  "-f",
                  "lavfi",
                  "-i",
                  "sine=f=1000:r=16000:d=30",
                  "-f",
                  "lavfi",
                  "-i",
                  "sine=f=80:r=16000:d=30",
                  "-i",
                  speech.string(),
                  "-f",
                  "lavfi",
                  "-i",
                  "anoisesrc=c=pink:r=16000:a=0.08:d=30:seed=4",
                  "-filter_complex",
                  "[2]volume=volume=17dB:enable='lt(mod(t,2),1)'[loud];[3]volume=-9dB[hum];"
                  "[4]aresample=16000,apad,atrim=duration=30,volume=-18dB[voice];"
                  "[hum][voice]amix=inputs=2:normalize=0:duration=first[buried];"
                  "[0][1][loud][buried][5]concat=n=5:v=0:a=1,aformat=channel_layouts=mono[a]",
                  "-map",
                  "[a]",
                  "-c:a",
                  "flac",
                  "-ar",
                  "16000",
                  out.string()});
  return made ? out : std::filesystem::path();
}

inline const std::filesystem::path& long_media() {
  static const std::filesystem::path file = make_long_media();
  return file;
}

// 50 s with a small MPEG-4 video (stream 0, a key frame every second) and mono pink noise in
// FLAC (stream 1).
inline std::filesystem::path make_video_media() {
  const auto out = media_dir() / "video.mkv";
  const bool made =
      make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=2:duration=50", "-f", "lavfi", "-i",
                  "anoisesrc=c=pink:r=16000:a=0.1:d=50", "-map", "0:v", "-map", "1:a", "-c:v",
                  "mpeg4", "-g", "2", "-c:a", "flac", out.string()});
  return made ? out : std::filesystem::path();
}

inline const std::filesystem::path& video_media() {
  static const std::filesystem::path file = make_video_media();
  return file;
}

// An "ffmpeg" in `dir` that appends its arguments (one line per run) to `log` and then runs the
// real tool with them.
inline void write_logging_ffmpeg(const std::filesystem::path& dir,
                                 const std::filesystem::path& log) {
  write_fake_tool(dir, "ffmpeg",
                  "printf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec '" +
                      (sidecar_dir() / "ffmpeg").string() + "' \"$@\"");
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::string text = read_file(file);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// ffprobe's value of one entry ("format=duration", "stream=codec_name" ...) of a file, one line
// per stream for stream entries.
inline std::string probe_entry(const std::filesystem::path& file, const std::string& entry,
                               const std::string& streams = "") {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  if (!streams.empty()) argv.insert(argv.end(), {"-select_streams", streams});
  argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file.string()});
  auto r = run_command(argv);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

}  // namespace qdrc::test
