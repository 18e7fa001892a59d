#include "jobs/first_pass.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "jobs/decode_stage_runs.hpp"
#include "jobs/pipeline.hpp"

namespace qdrc {

namespace {

// What the two readings share. Each writes only its own answer; the flags say that the other
// reading's answer is no longer wanted, for the check each run makes right after its spawn (a
// kill that came before the run entered its processes would find nothing).
struct Readings {
  std::optional<Result<LoudnormMeasurement>> measured;
  std::optional<Result<LoudnormMeasurement>> linear;
  std::atomic<bool> measured_unwanted{false};
  std::atomic<bool> linear_unwanted{false};
};

std::function<bool()> or_unwanted(std::function<bool()> cancel_requested,
                                  const std::atomic<bool>& unwanted) {
  return [cancel_requested = std::move(cancel_requested), &unwanted] {
    return unwanted.load() || (cancel_requested && cancel_requested());
  };
}

bool settles_it(const std::optional<Result<LoudnormMeasurement>>& linear) {
  return linear && linear->ok() && second_pass_is_linear(**linear, kLinearReadingMargin);
}

Task<void> run_measuring_pass(Readings& readings, FfmpegRunner& runner, std::string input_path,
                              FilterGraph graph, std::string job_id, double duration_secs,
                              std::function<void(double)> progress,
                              std::function<bool()> cancel_requested, AudioStreamInfo decoded,
                              std::optional<AudioStreamInfo> graph_output) {
  // Named, not a temporary of the awaited call: GCC 12 destroys those twice.
  std::function<bool()> cancel =
      or_unwanted(std::move(cancel_requested), readings.measured_unwanted);
  readings.measured = co_await measure_loudnorm_pass1(
      runner, std::move(input_path), std::move(graph), job_id, duration_secs, std::move(progress),
      std::move(cancel), false, std::move(decoded), std::move(graph_output));
  // Its values are the ones to use, or it failed as the job's pass 1 fails (a cancel among the
  // causes): the linear reading has nothing left to answer.
  readings.linear_unwanted = true;
  (void)runner.kill_job_children(linear_reading_id(job_id));
}

Task<void> run_linear_reading(Readings& readings, FfmpegRunner& runner, std::string input_path,
                              FilterGraph graph, std::string job_id,
                              std::function<bool()> cancel_requested, AudioStreamInfo decoded,
                              std::optional<AudioStreamInfo> graph_output) {
  RunOptions options;
  options.job_id = linear_reading_id(job_id);
  options.cancel_requested = or_unwanted(std::move(cancel_requested), readings.linear_unwanted);
  // The job's probe has just checked the input as a regular file.
  options.checked_paths = {input_path};
  options.niceness = kLinearReadingNiceness;
  const FilterGraph reading = build_linear_measure_filter(graph);
  Result<std::string> output = co_await run_chained_pass1(runner, input_path, decoded, graph_output,
                                                          reading, std::move(options));
  if (!output) {
    readings.linear = std::move(output).error();
    co_return;
  }
  readings.linear = parse_loudnorm_json(*output);
  // The offset of its 0 dB gain would move a second pass that follows the level by all of the
  // gain; one gain, the only use of these values, takes no offset.
  if (readings.linear->ok()) (*readings.linear)->target_offset = "0.00";
  if (!settles_it(readings.linear)) co_return;
  readings.measured_unwanted = true;
  (void)runner.kill_job_children(job_id);
}

}  // namespace

std::string linear_reading_id(const std::string& job_id) {
  return job_id + "/linear-reading";
}

Task<Result<LoudnormMeasurement>> measure_first_pass(
    FfmpegRunner& runner, std::string input_path, FilterGraph graph, std::string job_id,
    double duration_secs, std::function<void(double)> progress,
    std::function<bool()> cancel_requested, bool meter_all_channels,
    std::optional<AudioStreamInfo> decoded, std::optional<AudioStreamInfo> graph_output) {
  // The all-channel meter's reading comes with the measuring pass only; without an id the
  // measuring pass could not be ended; a short film costs little either way.
  if (!decoded || job_id.empty() || meter_all_channels ||
      !(duration_secs >= kMinLinearReadingSecs)) {
    co_return co_await measure_loudnorm_pass1(runner, std::move(input_path), std::move(graph),
                                              std::move(job_id), duration_secs, std::move(progress),
                                              std::move(cancel_requested), meter_all_channels,
                                              decoded, graph_output);
  }
  using namespace asio::experimental::awaitable_operators;
  Readings readings;
  co_await (run_measuring_pass(readings, runner, input_path, graph, job_id, duration_secs,
                               std::move(progress), cancel_requested, *decoded, graph_output) &&
            run_linear_reading(readings, runner, input_path, graph, job_id, cancel_requested,
                               *decoded, graph_output));
  if (readings.measured->ok() || !settles_it(readings.linear))
    co_return std::move(*readings.measured);
  co_return std::move(*readings.linear);
}

}  // namespace qdrc
