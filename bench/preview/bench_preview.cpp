// How long a preview call takes against the tool runs it is made of: a generated 100 s film
// (small H.264 video, AC-3 5.1(side) audio) is analysed once, then previewed audio-only and with
// video. For each mode, one call through a wrapper ffmpeg records the argument list of every
// run; each run is then started alone (posix_spawn, outputs in a folder of the benchmark) and
// timed; then the whole call is timed through the real runner. Printed: every run alone, every
// call, the median call and its ratio to the slowest single run (goal: at most 1.5), and the
// sum of the runs alone (what a call took when its runs went one after the other), each with
// the CPU time its tools used (a busy machine stretches the wall times, not these).
// Usage: bench_preview [calls]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "audio/analyze.hpp"
#include "audio/presets.hpp"
#include "bench_support.hpp"
#include "generated_media.hpp"
#include "media/probe.hpp"
#include "preview/preview.hpp"

namespace {

namespace fs = std::filesystem;
using qdrc::bench::Clock;
using qdrc::bench::median;
using qdrc::bench::run_direct;
using qdrc::bench::seconds_since;

// A film whose loudness moves: a quiet stretch, dialogue-like tremolo, a loud stretch.
std::vector<std::string> film_args(const std::string& ffmpeg, const std::string& out) {
  const std::string audio = qdrc::test::noise_source(100, 0.3, "0.4") +
                            ",volume='if(lt(t,30),0.05,if(lt(t,60),0.5,1))':eval=frame"
                            ",pan=5.1(side)|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|SL=0.5*c0|SR=0.4*c0";
  return qdrc::test::joined(
      qdrc::test::joined(
          {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
           qdrc::test::video_source(100, "320x180"), "-f", "lavfi", "-i", audio},
          qdrc::test::fast_video_codec_args()),
      {"-c:a", "ac3", "-b:a", "448k", "-shortest", out});
}

// An ffmpeg that writes its arguments (NUL-separated, one run per line) before it runs the real
// one.
void write_recorder(const fs::path& dir, const std::string& real_ffmpeg,
                    const std::string& real_ffprobe, const fs::path& log) {
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::string& body) {
    const fs::path file = dir / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  write("ffmpeg", "printf '%s\\0' \"$@\" >> '" + log.string() + "'\nprintf '\\n' >> '" +
                      log.string() + "'\nexec '" + real_ffmpeg + "' \"$@\"");
  write("ffprobe", "exec '" + real_ffprobe + "' \"$@\"");
}

std::vector<std::vector<std::string>> read_runs(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::vector<std::vector<std::string>> runs;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    std::string arg;
    for (char c : line) {
      if (c == '\0') {
        args.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    runs.push_back(std::move(args));
  }
  return runs;
}

// The call's own folder in a recorded path, moved to `replay`.
std::string moved(const std::string& arg, const fs::path& replay) {
  const auto at = arg.find("/.call-");
  if (at == std::string::npos) return arg;
  const auto slash = arg.find('/', at + 1);
  return (replay / arg.substr(slash + 1)).string();
}

const char* kind_of(const std::vector<std::string>& args) {
  const std::string all = [&] {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
  }();
  if (all.find("ebur128") != std::string::npos) return "meter";
  if (all.find("loudnorm") != std::string::npos) return "prediction";
  if (all.find("_proc.") != std::string::npos) return "processed clip";
  return "unprocessed clip";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qdrc;
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto exe_dir = executable_dir();
  if (!exe_dir) {
    std::fprintf(stderr, "cannot find the program's folder\n");
    return 1;
  }
  const std::string ffmpeg = (*exe_dir / "ffmpeg").string();
  const std::string ffprobe = (*exe_dir / "ffprobe").string();
  const fs::path work = fs::temp_directory_path() / ("bench-preview-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string film = (work / "film.mkv").string();
  std::string err;
  std::printf("making a 100 s 5.1(side) film with video...\n");
  if (run_direct(film_args(ffmpeg, film), err) != 0) {
    std::fprintf(stderr, "could not make the film: %s\n", err.c_str());
    return 1;
  }

  asio::thread_pool pool(default_worker_count());
  auto runner = new_ffmpeg_runner(nullptr, *exe_dir);
  auto media = block_on(pool.get_executor(), probe_media(*runner, film));
  if (!media || !media->audio) {
    std::fprintf(stderr, "probe failed\n");
    return 1;
  }
  const std::uint64_t stream_index = media->default_audio_index;
  auto analysis = block_on(pool.get_executor(),
                           analyze_segments(*runner, film, media->duration_secs, stream_index));
  if (!analysis) {
    std::fprintf(stderr, "analysis failed: %s\n", app_error_message(analysis.error()).c_str());
    return 1;
  }
  std::printf("segments:");
  for (const auto& s : analysis->segments) {
    std::printf(" %s@%.1f", segment_kind_name(s.kind).c_str(), s.start_secs);
  }
  std::printf("\n");
  const FilterOptions options =
      build_filter_options(Preset::Balanced, 50, 0, "surround", *media->audio, FilterSwitches{});

  auto call = [&](FfmpegRunner& on, const fs::path& folder, bool audio_only) {
    return block_on(pool.get_executor(),
                    generate_previews(on, film, analysis->segments, media->video, stream_index,
                                      options, folder, audio_only, false));
  };

  for (const bool audio_only : {true, false}) {
    const char* mode = audio_only ? "audio only" : "with video";
    const fs::path log = work / "runs.log";
    fs::remove(log);
    write_recorder(work / "recorder", ffmpeg, ffprobe, log);
    auto recorder = new_ffmpeg_runner(nullptr, work / "recorder");
    if (auto recorded = call(*recorder, work / "recorded" / "previews", audio_only); !recorded) {
      std::fprintf(stderr, "%s: the call failed: %s\n", mode,
                   app_error_message(recorded.error()).c_str());
      return 1;
    }
    const auto runs = read_runs(log);
    const fs::path replay = work / "replay";
    fs::remove_all(replay);
    fs::create_directories(replay);
    double slowest = 0;
    double one_after_another = 0;
    double runs_cpu = 0;
    std::printf("\n%s: %zu runs, each alone:\n", mode, runs.size());
    for (const auto& run : runs) {
      std::vector<std::string> argv = {ffmpeg};
      for (const auto& arg : run) argv.push_back(moved(arg, replay));
      std::string run_err;
      const double cpu_before = qdrc::bench::cpu_seconds(RUSAGE_CHILDREN);
      const auto start = Clock::now();
      const int code = run_direct(argv, run_err);
      const double secs = seconds_since(start);
      slowest = std::max(slowest, secs);
      one_after_another += secs;
      runs_cpu += qdrc::bench::cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
      std::printf("  %-17s %7.3f s%s\n", kind_of(run), secs, code == 0 ? "" : "  (failed)");
    }
    std::printf("  all runs one after another: %.3f s (tool CPU %.3f s)\n", one_after_another,
                runs_cpu);
    std::vector<double> walls;
    for (int i = 0; i < calls; ++i) {
      const double cpu_before = qdrc::bench::cpu_seconds(RUSAGE_CHILDREN);
      const auto start = Clock::now();
      auto clips = call(*runner, work / "data" / "previews", audio_only);
      const double secs = seconds_since(start);
      const double cpu = qdrc::bench::cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
      if (!clips) {
        std::fprintf(stderr, "%s: the call failed: %s\n", mode,
                     app_error_message(clips.error()).c_str());
        return 1;
      }
      walls.push_back(secs);
      std::printf("  call %d: %7.3f s (tool CPU %.3f s)\n", i + 1, secs, cpu);
    }
    const double call_median = median(walls);
    std::printf("%s: call median %.3f s, slowest single run %.3f s, ratio %.2f (goal <= 1.5)\n",
                mode, call_median, slowest, call_median / slowest);
  }
  fs::remove_all(work);
  return 0;
}
