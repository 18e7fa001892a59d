// What the job machinery adds to the work FFmpeg does: a generated 5-minute 5.1 film (small
// H.264 video, AC-3 audio) processed as a queued job, against the job's two FFmpeg commands
// (loudness pass 1, then the encode with the measured values) started directly with
// posix_spawn. The runs alternate; the medians and their ratio (goal: at most 1.02) are printed.
// Usage: bench_jobs [repetitions]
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

#include <boost/asio/thread_pool.hpp>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "ffmpeg/encode.hpp"
#include "jobs/jobs.hpp"
#include "media/probe.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the events; the page would only be handed the text.
class CountingAppHandle : public qdrc::AppHandle {
 public:
  explicit CountingAppHandle(fs::path dir) : dir_(std::move(dir)) {}
  qdrc::Status emit(std::string_view, std::string) override {
    ++events;
    return {};
  }
  qdrc::Result<fs::path> app_local_data_dir() const override { return dir_; }
  std::atomic<int> events{0};

 private:
  fs::path dir_;
};

// Runs argv (argv[0] a path) with both outputs drained; the exit code or -1.
int run_direct(const std::vector<std::string>& argv, std::string& err) {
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
  std::string out;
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

// CPU seconds (user + system) of this process (all threads) or of its reaped children.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double total_cpu() {
  return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qdrc;
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto exe_dir = executable_dir();
  if (!exe_dir) {
    std::fprintf(stderr, "cannot find the program's folder\n");
    return 1;
  }
  const std::string ffmpeg = (*exe_dir / "ffmpeg").string();
  const fs::path work = fs::temp_directory_path() / ("bench-jobs-" + std::to_string(::getpid()));
  fs::create_directories(work / "data");
  const std::string media = (work / "film.mkv").string();

  std::string err;
  std::printf("making a 5-minute 5.1 film...\n");
  if (run_direct(
          {ffmpeg,
           "-hide_banner",
           "-loglevel",
           "error",
           "-nostdin",
           "-y",
           "-f",
           "lavfi",
           "-i",
           "testsrc=size=320x180:rate=25:duration=300",
           "-f",
           "lavfi",
           "-i",
           "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=300,"
           "tremolo=f=0.3:d=0.8,pan=5.1|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.4*c0",
           "-c:v",
           "libx264",
           "-preset",
           "ultrafast",
           "-pix_fmt",
           "yuv420p",
           "-c:a",
           "ac3",
           "-b:a",
           "448k",
           "-shortest",
           media},
          err) != 0) {
    std::fprintf(stderr, "could not make the test media: %s\n", err.c_str());
    return 1;
  }

  asio::thread_pool pool(default_worker_count());
  auto app = std::make_shared<CountingAppHandle>(work / "data");
  auto runner = new_ffmpeg_runner(app, *exe_dir);

  // The job's own commands, built by the same builders the pipeline uses.
  auto probed = block_on(pool.get_executor(), [&]() -> Task<std::optional<MediaInfo>> {
    auto info = co_await probe_media(*runner, media);
    if (!info) co_return std::nullopt;
    co_return *info;
  }());
  if (!probed) {
    std::fprintf(stderr, "probe failed\n");
    return 1;
  }
  const AudioStreamInfo stream = *probed->audio;
  const FilterGraph plain = build_filter_graph(
      build_filter_options(Preset::Balanced, 50, 0, "surround", stream, FilterSwitches{}),
      stream.index);
  std::vector<std::string> pass1{ffmpeg};
  for (auto& a : pass1_args(media, build_first_pass_filter(plain))) pass1.push_back(a);

  auto run_commands_directly = [&](const std::string& output) -> bool {
    std::string log;
    if (run_direct(pass1, log) != 0) return false;
    auto measured = parse_loudnorm_json(log);
    if (!measured) return false;
    auto graph = build_second_pass_filter(plain, *measured).value_or(plain);
    std::vector<std::string> encode{ffmpeg};
    for (auto& a : build_encode_args(media, output, *probed, stream, graph.text, graph.label)) {
      encode.push_back(a);
    }
    std::string encode_log;
    return run_direct(encode, encode_log) == 0;
  };

  auto run_as_job = [&]() -> bool {
    auto manager = new_job_manager();
    EnqueueRequest request;
    request.input_path = media;
    request.preset = "balanced";
    auto created = enqueue_jobs(*manager, {request});
    if (!created) return false;
    ProcessQueueOptions options;
    options.default_preset = "balanced";
    auto ran = block_on(pool.get_executor(),
                        run_queue(JobContext{app, manager, runner, work / "data"}, options));
    std::shared_lock lock(manager->jobs_mutex);
    return ran.ok() &&
           manager->jobs.find(created->front().job_id)->record.status == JobStatus::Completed;
  };

  // Wall time is what the user waits; CPU time (this process and its tools) is what the job
  // machinery costs and stays meaningful on a busy machine.
  std::vector<double> job_times, direct_times, job_cpu, direct_cpu;
  for (int i = 0; i < repetitions; ++i) {
    const std::string direct_output = (work / "direct.mkv").string();
    double cpu = total_cpu();
    auto start = Clock::now();
    if (!run_commands_directly(direct_output)) {
      std::fprintf(stderr, "direct run failed\n");
      return 1;
    }
    direct_times.push_back(seconds_since(start));
    direct_cpu.push_back(total_cpu() - cpu);

    app->events = 0;
    cpu = total_cpu();
    start = Clock::now();
    if (!run_as_job()) {
      std::fprintf(stderr, "job failed\n");
      return 1;
    }
    job_times.push_back(seconds_since(start));
    job_cpu.push_back(total_cpu() - cpu);
    std::printf("round %d: direct %.2f s (cpu %.2f s), job %.2f s (cpu %.2f s, %d events)\n", i + 1,
                direct_times.back(), direct_cpu.back(), job_times.back(), job_cpu.back(),
                app->events.load());
    std::fflush(stdout);
    fs::remove(direct_output);
    fs::remove(work / "film.quillbrook-drc.mkv");
  }
  const double direct = median(direct_times);
  const double job = median(job_times);
  std::printf("median wall: direct %.3f s, job %.3f s, ratio job/direct %.4f (goal <= 1.02)\n",
              direct, job, job / direct);
  std::printf("median cpu:  direct %.3f s, job %.3f s, ratio job/direct %.4f\n", median(direct_cpu),
              median(job_cpu), median(job_cpu) / median(direct_cpu));
  fs::remove_all(work);
  return 0;
}
