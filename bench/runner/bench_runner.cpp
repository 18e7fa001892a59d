// Measures what run_media_tool adds to an FFmpeg run: the same decode + filter command on a
// generated 60 s 5.1 file, once started directly (posix_spawn, both pipes drained with poll,
// waitpid) and once through the runner with a progress callback. Prints the medians and their
// ratio. Usage: bench_runner [repetitions]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/runner.hpp"
#include "runtime.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `argv` (argv[0] a path) with standard input, output and error on pipes, drains both
// outputs until they end and waits for the exit. The exit code, or -1.
int run_direct(const std::vector<std::string>& argv, std::string& out, std::string& err) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    return -1;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&files, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&files, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) return -1;

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_streams = 2;
  char buffer[64 * 1024];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in_pipe[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds (user + system) of this process, all threads, or of its reaped children.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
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
