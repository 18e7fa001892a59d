// Helpers shared by the tests: temporary folders, running real programs, making media with the
// system's ffmpeg, and fake tools for faults the real ones cannot be made to show.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qdrc::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not be started or died from a signal
  std::string out;
  std::string err;
};

// Polls `condition` every few milliseconds until it holds or `timeout` has passed; true once it
// holds (a last look is taken at the deadline).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether a process of that id exists (a signal 0 reaches it).
bool process_alive(int pid);

// Runs argv[0] (looked up on PATH) with the arguments, no shell, and collects both streams.
CommandResult run_command(const std::vector<std::string>& argv);

// Runs the system ffmpeg ("ffmpeg -hide_banner -loglevel error -nostdin -y" + args) to make
// test media. Fails the current test (ADD_FAILURE with ffmpeg's message) and returns false
// when ffmpeg fails.
bool make_media(const std::vector<std::string>& ffmpeg_args);

// The folder where the build puts the programs and the ffmpeg/ffprobe sidecar links.
std::filesystem::path sidecar_dir();

// Writes an executable /bin/sh script `name` into `dir` with the given body (after "#!/bin/sh").
std::filesystem::path write_fake_tool(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& body);

// ffprobe's JSON (format and streams) of a file, run directly on the system ffprobe.
std::string ffprobe_json(const std::filesystem::path& file);

// The integrated loudness (LUFS) of a file's first audio stream as ffmpeg's ebur128 reports it,
// or NaN when it cannot be measured.
double measure_lufs(const std::filesystem::path& file);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& content);

}  // namespace qdrc::test
