// What the job machinery adds to the work FFmpeg does: a generated 5-minute 5.1 film (small
// H.264 video, AC-3 audio) processed as a queued job, against the job's two FFmpeg commands
// (loudness pass 1, then the encode with the measured values) started directly with
// posix_spawn. The runs alternate; the medians and their ratio (goal: at most 1.02) are printed.
// Usage: bench_jobs [repetitions]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "bench_support.hpp"
#include "generated_media.hpp"
#include "jobs/jobs.hpp"
#include "media/encode.hpp"
#include "media/probe.hpp"

namespace {

namespace fs = std::filesystem;
using qdrc::bench::Clock;
using qdrc::bench::cpu_seconds;
using qdrc::bench::median;
using qdrc::bench::run_direct;
using qdrc::bench::seconds_since;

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

double total_cpu() {
  return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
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
  using test::joined;
  const std::vector<std::string> make_film =
      joined(joined({ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                     "-i", test::video_source(300, "320x180"), "-f", "lavfi", "-i",
                     test::surround_noise_source(300, "0.3")},
                    test::fast_video_codec_args()),
             {"-c:a", "ac3", "-b:a", "448k", "-shortest", media});
  if (run_direct(make_film, err) != 0) {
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
    const std::optional<JobRecord> job = manager->find_job(created->front().job_id);
    return ran.ok() && job && job->status == JobStatus::Completed;
  };

  // Wall time is what the user waits; CPU time (this process and its tools) is what the job
  // machinery costs and stays meaningful on a busy machine.
  std::vector<double> job_times, direct_times, job_cpu, direct_cpu;
  const std::string direct_output = (work / "direct.mkv").string();
  auto time_direct = [&]() -> bool {
    const double cpu = total_cpu();
    const auto start = Clock::now();
    if (!run_commands_directly(direct_output)) {
      std::fprintf(stderr, "direct run failed\n");
      return false;
    }
    direct_times.push_back(seconds_since(start));
    direct_cpu.push_back(total_cpu() - cpu);
    return true;
  };
  auto time_job = [&]() -> bool {
    app->events = 0;
    const double cpu = total_cpu();
    const auto start = Clock::now();
    if (!run_as_job()) {
      std::fprintf(stderr, "job failed\n");
      return false;
    }
    job_times.push_back(seconds_since(start));
    job_cpu.push_back(total_cpu() - cpu);
    return true;
  };
  for (int i = 0; i < repetitions; ++i) {
    // Swap which side goes first each round, so drift in the machine's load hits both alike.
    const bool direct_first = i % 2 == 0;
    if (!(direct_first ? time_direct() : time_job()) ||
        !(direct_first ? time_job() : time_direct())) {
      return 1;
    }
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
