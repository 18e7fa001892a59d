#include "jobs/pipeline.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "audio/graph.hpp"
#include "audio/presets.hpp"
#include "base/text/text.hpp"
#include "ffmpeg/error_cause.hpp"
#include "jobs/cover_files.hpp"
#include "jobs/decode_stage_runs.hpp"
#include "jobs/encoded_output.hpp"
#include "jobs/first_pass.hpp"
#include "jobs/partial_sweep.hpp"
#include "jobs/resume_state.hpp"
#include "jobs/source_identity.hpp"
#include "jobs/state_writes.hpp"
#include "media/decode_stage.hpp"
#include "media/encode.hpp"
#include "media/file_calls.hpp"
#include "media/stream_choice.hpp"
#include "media/track_end.hpp"

namespace qdrc {

namespace {

constexpr double kPass1Share = 0.45;
constexpr double kEncodeBase = 45.0;
constexpr double kEncodeSpan = 55.0;

// The run's hold on its job id; released when the run ends, if this run took it.
class RunClaim {
 public:
  RunClaim(JobManagerPtr manager, std::string job_id, std::uint64_t run_id)
      : manager_(std::move(manager)), job_id_(std::move(job_id)), run_id_(run_id) {}
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() {
    if (took_) manager_->release_run(job_id_, run_id_);
  }

  // Claims the job and makes the "probing" update in one step (JobManager::start_run).
  // False when the run must not go on: cancelled, shutting down, owned by another run, a record
  // that is gone (removed), or one that another run has already moved on from "pending".
  // A resumed run (its loudness values are stored) is at its encode already: it starts there,
  // "processing" at the encode's first percent, while it checks the file again.
  bool claim_and_start(AppHandle& app, bool resumed) {
    const RunStart started =
        manager_->start_run(app, job_id_, run_id_, [resumed](JobRecord& record) {
          record.status = resumed ? JobStatus::Processing : JobStatus::Probing;
          record.progress = resumed ? kEncodeBase : 0.0;
          record.message = "Probing media...";
        });
    took_ = started == RunStart::Claimed;
    return started != RunStart::Refused;
  }

 private:
  JobManagerPtr manager_;
  std::string job_id_;
  std::uint64_t run_id_;
  bool took_ = false;
};

JobResumeState make_resume_state(const JobInput& job, const AudioStreamInfo& stream,
                                 const ProcessQueueOptions& options,
                                 const LoudnormMeasurement& measured,
                                 const SourceIdentity& source) {
  JobResumeState state;
  state.job_id = job.job_id;
  state.settings = job.settings;
  state.settings.audio_stream_index = stream.index;  // the stream the run chose
  state.stage = JobStage::AwaitingEncode;
  state.measured = measured;
  state.filter_options = {stream.channels, stream.channel_layout, options.dialogue_enhance,
                          options.surround_dialogue_mode, options.night_mode};
  state.source = source;
  return state;
}

// On the output folder's lane: the job waits for the file it made to get its name.
Task<Status> publish_output(const std::string& partial, const std::string& output) {
  std::function<Status()> rename = [partial, output]() -> Status {
    if (::rename(partial.c_str(), output.c_str()) != 0) {
      return AppError::io(std::error_code(errno, std::generic_category()));
    }
    return {};
  };
  Status published = co_await run_file_call(output, std::move(rename));
  if (!published) co_await discard_file(partial);
  co_return published;
}

// A processed track that starts later than this after the file's start is restamped.
constexpr double kMinAudioLeadSecs = 0.0005;

// The graph's output carries no time stamps of the source (its mixing stage hands out none),
// so FFmpeg numbers the processed audio from the file's start: a track that begins after the
// picture, as a broadcast recording's audio or a lead-in does, would be moved earlier by that
// much and play out of sync. Stamped again from its sample count, from where the source track
// began, it stays where it was; no sample changes.
FilterGraph keep_source_start(FilterGraph graph, const MediaInfo& media,
                              const AudioStreamInfo& stream) {
  const AudioCarryInfo* carry = audio_carry_of(media, stream.index);
  if (!media.start_time || carry == nullptr || !carry->start_time) return graph;
  const double lead = *carry->start_time - *media.start_time;
  if (!(lead >= kMinAudioLeadSecs)) return graph;
  graph.text += ";[" + graph.label + "]asetpts=N/SR/TB+" + format_fixed(lead, 6) + "/TB[tsout]";
  graph.label = "tsout";
  return graph;
}

}  // namespace

JobInput job_input_from_record(const JobRecord& record) {
  JobInput input;
  input.job_id = record.job_id;
  input.settings = record.settings;
  return input;
}

std::vector<std::string> pass1_args(const std::string& input_path, const FilterGraph& pass1) {
  return {"-hide_banner",
          "-nostdin",
          "-i",
          input_path,
          "-vn",
          "-sn",
          "-dn",
          "-filter_complex",
          pass1.text,
          "-map",
          "[" + pass1.label + "]",
          "-f",
          "null",
          "-"};
}

Task<Result<LoudnormMeasurement>> measure_loudnorm_pass1(
    FfmpegRunner& runner, std::string input_path, FilterGraph graph, std::string job_id,
    double duration_secs, std::function<void(double)> progress,
    std::function<bool()> cancel_requested, bool meter_all_channels,
    std::optional<AudioStreamInfo> decoded, std::optional<AudioStreamInfo> graph_output) {
  const FilterGraph pass1 = build_first_pass_filter(graph, meter_all_channels);
  RunOptions options;
  options.job_id = std::move(job_id);
  options.progress = ProgressRequest{duration_secs, std::move(progress)};
  options.cancel_requested = std::move(cancel_requested);
  // The job's probe has just checked the input as a regular file.
  options.checked_paths = {input_path};
  Result<std::string> output = AppError::other("pass 1 did not run");
  if (decoded) {
    output = co_await run_chained_pass1(runner, input_path, *decoded, graph_output, pass1,
                                        std::move(options));
  } else {
    output = co_await run_media_tool(runner, "ffmpeg", pass1_args(input_path, pass1),
                                     std::move(options));
  }
  if (!output) co_return std::move(output).error();
  auto measured = parse_loudnorm_json(*output);
  if (measured && meter_all_channels)
    measured->all_channels_i = read_all_channels_loudness(*output);
  co_return measured;
}

bool needs_all_channel_meter(const FilterOptions& options) {
  return filter_graph_output_channels(options) > 6;
}

std::optional<AppError> channel_count_refusal(const FilterOptions& options,
                                              const std::string& output_path,
                                              const AudioStreamInfo& stream) {
  const std::uint32_t channels = filter_graph_output_channels(options);
  const AudioCodecChoice codec = choose_audio_codec(output_path, stream);
  const std::optional<std::uint32_t> most = max_encoder_channels(codec.codec);
  if (!most || channels <= *most) return std::nullopt;
  return AppError::job(std::to_string(channels) + " channels not supported (max " +
                       std::to_string(*most) + ") by " + encoder_display_name(codec.codec) +
                       ", the audio codec of this output: choose the Stereo listening mode to "
                       "fold them to two");
}

double pass1_progress_value(double percent) {
  return percent * kPass1Share;
}

double encode_progress_value(double percent, double base, double span) {
  return base + percent / 100.0 * span;
}

void pass1_progress_task(AppHandle& app, const std::string& job_id, JobManager& manager,
                         std::uint64_t stage, double percent) {
  manager.apply_progress(app, job_id, stage, pass1_progress_value(percent));
}

void encode_progress_task(AppHandle& app, const std::string& job_id, JobManager& manager,
                          std::uint64_t stage, double base, double span, double percent) {
  manager.apply_progress(app, job_id, stage, encode_progress_value(percent, base, span));
}

std::function<void(double)> pass1_progress_callback(AppHandlePtr app, std::string job_id,
                                                    JobManagerPtr manager, std::uint64_t stage) {
  return [app = std::move(app), job_id = std::move(job_id), manager = std::move(manager),
          stage](double percent) { pass1_progress_task(*app, job_id, *manager, stage, percent); };
}

std::function<void(double)> encode_progress_callback(AppHandlePtr app, std::string job_id,
                                                     JobManagerPtr manager, std::uint64_t stage) {
  return [app = std::move(app), job_id = std::move(job_id), manager = std::move(manager),
          stage](double percent) {
    encode_progress_task(*app, job_id, *manager, stage, kEncodeBase, kEncodeSpan, percent);
  };
}

namespace {

// How a step leaves the run: none to go on to the next step, else the run's result (success for
// a run that stops quietly: cancelled, shut down, or its record gone).
using RunEnd = std::optional<Status>;

RunEnd quiet_stop() {
  return Status{};
}

RunEnd failure(AppError error) {
  return Status(std::move(error));
}

// What the probe found, and the graph the job makes of it.
struct ProbedJob {
  MediaInfo media;
  AudioStreamInfo stream;
  FilterOptions filter_options;
  FilterGraph plain;  // without loudness normalisation
};

// The graph the encode runs, and why it goes without loudness normalisation when it does.
struct EncodePlan {
  FilterGraph graph;
  std::optional<std::string> skipped_loudness;
};

// One run of one job: what its steps share, filled in as they go.
struct JobRun {
  JobInput job;
  ProcessQueueOptions options;
  JobContext context;
  std::function<bool()> cancel_requested;
  ProbedJob probed;
  EncodePlan plan;
  StateFileCalls state_file;
  SourceIdentity source;             // the input as the job measures it
  std::optional<double> source_end;  // where its chosen track ends (audio_track_end)
  bool source_has_sound = false;     // its measurement found sound (measured_sound)

  JobManager& manager() const { return *context.manager; }
  AppHandle& app() const { return *context.app; }
  const std::string& job_id() const { return job.job_id; }
  bool stopped() const { return manager().should_stop_job(job.job_id); }
};

// The second loudness pass over `plain` with `measured`, or `plain` alone (and why) when the
// values are not usable.
EncodePlan plan_with_measurement(const FilterGraph& plain, const LoudnormMeasurement& measured,
                                 std::string unusable) {
  if (auto second = build_second_pass_filter(plain, measured)) return {*second, std::nullopt};
  return {plain, std::move(unusable)};
}

// The preset, the probe and the audio stream; the filter graph of the job's settings.
Task<RunEnd> probe_job(JobRun& run) {
  const JobInput& job = run.job;
  auto preset = parse_preset(job.settings.preset);
  if (!preset) co_return failure(std::move(preset).error());
  RunOptions probe_options;
  probe_options.job_id = job.job_id;
  probe_options.cancel_requested = run.cancel_requested;
  auto media =
      co_await probe_media(*run.context.runner, job.settings.input_path, std::move(probe_options));
  // Cancel check 2: a cancel during the probe kills it; the job ends quietly.
  if (run.stopped()) co_return quiet_stop();
  if (!media) co_return failure(std::move(media).error());
  auto stream = choose_audio_stream(*media, job.settings.audio_stream_index);
  if (!stream) co_return failure(AppError::probe("Selected audio stream not found"));

  ProbedJob& probed = run.probed;
  probed.filter_options =
      build_filter_options(*preset, job.settings.dialogue_boost, job.settings.boost_offset,
                           job.settings.listening_mode, *stream, filter_switches(run.options));
  // Refused before a pass runs: the encoder would refuse the channels only at the end.
  if (auto refused =
          channel_count_refusal(probed.filter_options, job.settings.output_path, *stream)) {
    co_return failure(std::move(*refused));
  }
  probed.plain = build_filter_graph(probed.filter_options, stream->index);
  probed.media = std::move(*media);
  probed.stream = std::move(*stream);
  co_return std::nullopt;
}

// Which file the input is, and where its chosen track ends, before it is measured. A resume
// whose stored measurement is of another file measures again.
Task<RunEnd> know_source(JobRun& run) {
  auto identity = co_await read_source_identity(run.job.settings.input_path, run.cancel_requested);
  if (run.stopped()) co_return quiet_stop();
  if (!identity) co_return failure(std::move(identity).error());
  run.source = *identity;
  if (run.job.measured_source && *run.job.measured_source != run.source) run.job.measured.reset();
  RunOptions options;
  options.job_id = run.job_id();
  options.cancel_requested = run.cancel_requested;
  run.source_end =
      co_await audio_track_end(*run.context.runner, run.probed.media,
                               std::to_string(run.probed.stream.index), std::move(options));
  if (run.stopped()) co_return quiet_stop();
  co_return std::nullopt;
}

// The processed track as the encoder receives it, so that its codec is chosen for the channels
// the graph hands out (a fold to stereo needs no codec of the source's channels).
AudioStreamInfo encoded_stream(const ProbedJob& probed) {
  AudioStreamInfo stream = probed.stream;
  stream.channels = filter_graph_output_channels(probed.filter_options);
  stream.channel_layout = filter_graph_output_layout(probed.filter_options);
  return stream;
}

// Loudness pass 1, its values kept in the resume-state file. A failed or unreadable pass is
// survivable: the job is encoded without normalisation, and its completed record says so.
Task<RunEnd> measure_loudness(JobRun& run) {
  const ProbedJob& probed = run.probed;
  auto pass1_stage = run.manager().update_running_job(run.app(), run.job_id(), [](JobRecord& r) {
    r.status = JobStatus::Processing;
    r.progress = 0.0;
    r.message = "Measuring loudness (pass 1)...";
  });
  if (!pass1_stage) co_return quiet_stop();
  auto measured = co_await measure_first_pass(
      *run.context.runner, run.job.settings.input_path, probed.plain, run.job_id(),
      probed.media.duration_secs,
      pass1_progress_callback(run.context.app, run.job_id(), run.context.manager, *pass1_stage),
      run.cancel_requested, needs_all_channel_meter(probed.filter_options), probed.stream,
      encoded_stream(probed));
  if (!measured) {
    // One line: the completed record is a summary, the whole failure is in the log.
    run.plan = {probed.plain, error_cause_line(measured.error())};
    co_return std::nullopt;
  }
  run.source_has_sound = measured_sound(*measured);
  // A data folder that does not answer in time leaves the job without a resume offer; the file
  // may still land later, and then offers one at the next start.
  if (co_await run.state_file.save(
          make_resume_state(run.job, probed.stream, run.options, *measured, run.source))) {
    run.manager().update_job_and_emit(run.app(), run.job_id(),
                                      [](JobRecord& record) { record.resumable = true; });
  }
  run.plan = plan_with_measurement(probed.plain, *measured, "the measured values are not usable");
  co_return std::nullopt;
}

// The graph of the encode: a resumed run has its loudness values stored, any other measures.
Task<RunEnd> plan_loudness(JobRun& run) {
  if (run.job.measured) {
    run.source_has_sound = measured_sound(*run.job.measured);
    run.plan = plan_with_measurement(run.probed.plain, *run.job.measured,
                                     "the stored measurement is not usable");
    co_return std::nullopt;
  }
  co_return co_await measure_loudness(run);
}

// The encode's FFmpeg run into `partial`, with progress on the encode's stage.
Task<Result<std::string>> run_encode(const JobRun& run, const std::string& partial,
                                     const CoverFiles& cover_files, std::uint64_t stage) {
  const ProbedJob& probed = run.probed;
  const FilterGraph timed = keep_source_start(run.plan.graph, probed.media, probed.stream);
  RunOptions run_options;
  run_options.job_id = run.job_id();
  run_options.progress = ProgressRequest{
      probed.media.duration_secs,
      encode_progress_callback(run.context.app, run.job_id(), run.context.manager, stage)};
  run_options.cancel_requested = run.cancel_requested;
  // The input passed the probe's check; the partial is our own name in the output folder that
  // intake checked.
  run_options.checked_paths = {run.job.settings.input_path, partial};
  run_options.inherited_fds = cover_files.inherited_fds();
  // The processed track comes through a pipe, the second input; everything else (picture,
  // subtitles, chapters, covers, tags) from the file as before.
  const std::string& input_path = run.job.settings.input_path;
  const AudioStreamInfo encoded = encoded_stream(probed);
  const EncodeArgs encode_args = [&](const FilterGraph& graph) {
    return build_encode_args(input_path, partial, probed.media, encoded, graph.text, graph.label,
                             cover_files.covers());
  };
  const UniqueFd input = co_await open_for_decode_stage(input_path);
  ChainedPass chained = chained_encode(job_decode_stage(input_path, probed.stream, input),
                                       input_path, probed.stream, encoded, timed, encode_args);
  co_return co_await run_media_tool_chain(*run.context.runner, std::move(chained.stages), "ffmpeg",
                                          std::move(chained.sink_args), std::move(run_options));
}

// Success while the input is the file the job measured; else the failure, and the stored
// measurement goes with it: no resume is offered with values of another file.
Task<Status> source_still_measured(JobRun& run) {
  Status same = co_await check_source_unchanged(run.job.settings.input_path, run.source,
                                                run.cancel_requested);
  if (!same && !run.stopped()) {
    co_await run.state_file.remove();
    run.manager().update_job_and_emit(run.app(), run.job_id(),
                                      [](JobRecord& record) { record.resumable = false; });
  }
  co_return same;
}

// What the encode made, judged in the order that explains a failure best: a source that changed
// meanwhile (a cut input ends the encode early, or makes it fail), the encode's own failure,
// then what it wrote. FFmpeg can exit 0 having written nothing of use, or less than the source
// holds; such a file must not replace anything.
Task<Status> judge_encode(JobRun& run, const std::string& partial, Result<std::string> encoded) {
  if (Status same = co_await source_still_measured(run); !same) co_return same;
  if (!encoded) co_return std::move(encoded).error();
  FfmpegRunner& runner = *run.context.runner;
  if (Status usable = co_await check_encoded_output(
          runner, partial, run.job_id(), run.probed.media.video.has_value(), run.cancel_requested);
      !usable) {
    co_return usable;
  }
  co_return co_await check_encoded_sound(
      runner, partial, run.job_id(), {run.source_has_sound, run.source_end}, run.cancel_requested);
}

// The encode into a partial file of the run's own, its checks, and its move to the output's
// name.
Task<RunEnd> encode_job(JobRun& run) {
  // Cancel check 3 (the update below also stops a run whose record was removed meanwhile).
  if (run.stopped()) co_return quiet_stop();
  // Measured values of a file that has changed since are not its own.
  if (Status same = co_await source_still_measured(run); !same) {
    if (run.stopped()) co_return quiet_stop();
    co_return failure(std::move(same).error());
  }
  auto encode_stage = run.manager().update_running_job(run.app(), run.job_id(), [](JobRecord& r) {
    r.status = JobStatus::Processing;
    r.message = "Applying dynamic range compression...";
  });
  if (!encode_stage) co_return quiet_stop();

  // A run that ended without cleaning up (the program was killed) may have left its partial
  // file: it is this job's alone, and never finished, so it goes. The new partial name is
  // unique to this run, so no process of an earlier run can be writing into it, and the sweep
  // leaves it alone: it runs on the output folder's lane and may still be going (a share that
  // does not answer) when the encode has begun.
  const JobInput& job = run.job;
  const std::string partial =
      partial_output_path(job.settings.output_path, job.job_id, new_run_tag());
  // Partials of runs of other jobs that nobody resumes (a kill while the data folder was full
  // left them without a state file) go with it.
  std::optional<std::set<std::string>> kept_tags =
      co_await partial_tags_in_use(run.manager(), run.context.data_dir);
  co_await sweep_stale_partials(job.settings.output_path, job.job_id, partial,
                                std::move(kept_tags));
  const CoverFiles cover_files = co_await extract_cover_files(
      *run.context.runner, job.job_id, job.settings.input_path, run.context.data_dir,
      matroska_cover_attachments(partial, run.probed.media), run.cancel_requested);
  if (run.stopped()) co_return quiet_stop();
  auto encoded = co_await run_encode(run, partial, cover_files, *encode_stage);

  // Cancel check 4: whatever the encode gave, a cancelled job ends quietly.
  if (run.stopped()) {
    co_await discard_file(partial);
    co_return quiet_stop();
  }
  if (Status made = co_await judge_encode(run, partial, std::move(encoded)); !made) {
    co_await discard_file(partial);
    if (run.stopped()) co_return quiet_stop();
    co_return made;
  }
  if (Status published = co_await publish_output(partial, job.settings.output_path); !published) {
    co_return published;
  }
  co_return std::nullopt;
}

// The output has its name: the job is completed, also when a cancel came after the move (the
// cancel found nothing left to stop).
Task<void> complete_job(JobRun& run) {
  co_await run.state_file.remove();
  const std::optional<std::string>& skipped = run.plan.skipped_loudness;
  const std::string completed = skipped
                                    ? "Completed (loudness normalisation skipped: " + *skipped + ")"
                                    : std::string("Completed");
  run.manager().update_job_and_emit(run.app(), run.job_id(), [&completed](JobRecord& record) {
    record.status = JobStatus::Completed;
    record.progress = 100.0;
    record.message = completed;
    record.resumable = false;
  });
}

}  // namespace

Task<Status> process_job(JobInput job, ProcessQueueOptions options, JobContext context,
                         std::uint64_t run_id) {
  JobManager& manager = *context.manager;
  const std::string job_id = job.job_id;
  if (run_id == 0) run_id = manager.next_run_id();

  // Cancel check 1: a job cancelled before it started is left exactly as it is.
  if (manager.should_stop_job(job_id)) co_return Status{};
  RunClaim claim(context.manager, job_id, run_id);
  if (!claim.claim_and_start(*context.app, job.measured.has_value())) co_return Status{};

  std::function<bool()> cancel_requested = [manager = context.manager, job_id] {
    return manager->should_stop_job(job_id);
  };
  StateFileCalls state_file(context.data_dir, job_id);
  JobRun run{std::move(job),
             std::move(options),
             std::move(context),
             std::move(cancel_requested),
             {},
             {},
             std::move(state_file),
             {},
             {},
             false};
  if (RunEnd end = co_await probe_job(run)) co_return std::move(*end);
  if (RunEnd end = co_await know_source(run)) co_return std::move(*end);
  if (RunEnd end = co_await plan_loudness(run)) co_return std::move(*end);
  if (RunEnd end = co_await encode_job(run)) co_return std::move(*end);
  co_await complete_job(run);
  co_return Status{};
}

}  // namespace qdrc
