// Measures what run_media_tool adds to an FFmpeg run: the same decode + filter command on a
// generated 60 s 5.1 file, once started directly (posix_spawn, both pipes drained with poll,
// waitpid) and once through the runner with a progress callback. Prints the medians and their
// ratio. Usage: bench_runner [repetitions]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "bench_support.hpp"
#include "ffmpeg/runner.hpp"

int main(int argc, char** argv) {
  using namespace qdrc::bench;
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  auto exe_dir = qdrc::executable_dir();
  if (!exe_dir) {
    std::fprintf(stderr, "cannot find the program's folder\n");
    return 1;
  }
  const std::filesystem::path ffmpeg = *exe_dir / "ffmpeg";
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("bench-runner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  const std::string media = (work / "film-5.1.mkv").string();

  // Test media is made with the tool directly: the runner's deny list refuses lavfi sources.
  std::string out, err;
  if (run_direct({ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                  "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=60", "-af",
                  "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0", "-c:a", "flac", media},
                 out, err) != 0) {
    std::fprintf(stderr, "could not make the test media: %s\n", err.c_str());
    return 1;
  }

  const std::vector<std::string> args = {
      "-hide_banner",
      "-nostdin",
      "-i",
      media,
      "-af",
      "highpass=f=80,acompressor=threshold=0.1:ratio=4,dynaudnorm,alimiter",
      "-f",
      "null",
      "-"};
  std::vector<std::string> direct_argv = {ffmpeg.string()};
  direct_argv.insert(direct_argv.end(), args.begin(), args.end());

  qdrc::asio::thread_pool pool(qdrc::default_worker_count());
  auto runner = qdrc::new_ffmpeg_runner(nullptr, *exe_dir);
  std::atomic<int> callbacks{0};
  double last_percent = 0;

  auto through_runner = [&]() -> bool {
    qdrc::RunOptions options;
    options.job_id = "bench";
    options.progress = qdrc::ProgressRequest{60.0, [&](double percent) {
                                               ++callbacks;
                                               last_percent = percent;
                                             }};
    auto task = [](qdrc::FfmpegRunner& r, std::vector<std::string> a,
                   qdrc::RunOptions o) -> qdrc::Task<bool> {
      auto result = co_await qdrc::run_media_tool(r, "ffmpeg", std::move(a), std::move(o));
      if (!result.ok())
        std::fprintf(stderr, "%s\n", qdrc::app_error_message(result.error()).c_str());
      co_return result.ok();
    };
    return qdrc::block_on(pool.get_executor(), task(*runner, args, std::move(options)));
  };

  // One warm-up of each so the file and the tool are in the page cache.
  run_direct(direct_argv, out, err);
  if (!through_runner()) return 1;

  std::vector<double> direct_times, runner_times;
  // What the parent itself spends per run, which load on the machine does not blur.
  std::vector<double> direct_cpu, runner_cpu;
  for (int i = 0; i < repetitions; ++i) {
    // Alternate which goes first so drift (heat, other load) falls on both alike.
    for (int turn = 0; turn < 2; ++turn) {
      bool direct_now = (turn == 0) == (i % 2 == 0);
      auto start = Clock::now();
      const double cpu_start = cpu_seconds(RUSAGE_SELF);
      if (direct_now) {
        out.clear();
        err.clear();
        if (run_direct(direct_argv, out, err) != 0) return 1;
        direct_times.push_back(seconds_since(start));
        direct_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu_start);
      } else {
        callbacks = 0;
        if (!through_runner()) return 1;
        runner_times.push_back(seconds_since(start));
        runner_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu_start);
      }
    }
  }
  std::filesystem::remove_all(work);

  const double direct = median(direct_times);
  const double via_runner = median(runner_times);
  std::printf(
      "command: ffmpeg decode 60 s 5.1 FLAC + highpass,acompressor,dynaudnorm,alimiter -> null\n");
  std::printf("repetitions: %d each, %u pool threads\n", repetitions, qdrc::default_worker_count());
  std::printf("direct posix_spawn median: %.4f s\n", direct);
  std::printf("run_media_tool median:     %.4f s (%d progress callbacks, last %.1f%%)\n",
              via_runner, callbacks.load(), last_percent);
  std::printf("ratio runner/direct:       %.4f (goal <= 1.02)\n", via_runner / direct);
  std::printf("parent CPU per run (median): direct %.2f ms, runner %.2f ms\n",
              median(direct_cpu) * 1e3, median(runner_cpu) * 1e3);
  std::printf("samples direct:");
  for (double t : direct_times) std::printf(" %.3f", t);
  std::printf("\nsamples runner:");
  for (double t : runner_times) std::printf(" %.3f", t);
  std::printf("\n");
  return 0;
}
