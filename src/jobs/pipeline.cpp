#include "jobs/pipeline.hpp"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "audio/graph.hpp"
#include "audio/presets.hpp"
#include "error_cause.hpp"
#include "jobs/cover_files.hpp"
#include "jobs/decode_stage_runs.hpp"
#include "jobs/encoded_output.hpp"
#include "jobs/resume_state.hpp"
#include "media/decode_stage.hpp"
#include "media/encode.hpp"
#include "media/file_calls.hpp"
#include "text.hpp"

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
                                 const LoudnormMeasurement& measured) {
  JobResumeState state;
  state.job_id = job.job_id;
  state.input_path = job.input_path;
  state.output_path = job.output_path;
  state.preset = job.preset;
  state.stage = JobStage::AwaitingEncode;
  state.measured = measured;
  state.filter_options = {job.preset,
                          job.dialogue_boost,
                          job.boost_offset,
                          job.listening_mode,
                          stream.channels,
                          stream.channel_layout,
                          options.dialogue_enhance,
                          options.surround_dialogue_mode,
                          options.night_mode};
  state.audio_stream_index = stream.index;
  return state;
}

// How long a job waits for a removal in its output folder. A local removal takes far less; one
// on a share that does not answer waits on the folder's lane while the queue goes on.
constexpr std::chrono::seconds kRemovalGrace{2};

Task<void> within_removal_grace(std::string path, std::function<void()> removal) {
  std::function<Status()> call = [removal = std::move(removal)]() -> Status {
    removal();
    return {};
  };
  const auto deadline = std::chrono::steady_clock::now() + kRemovalGrace;
  std::function<bool()> late = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  (void)co_await run_file_call(path, std::move(call), std::move(late));
}

Task<void> discard_file(std::string path) {
  std::function<void()> removal = [path] { (void)::unlink(path.c_str()); };
  co_await within_removal_grace(path, std::move(removal));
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
  input.input_path = record.input_path;
  input.output_path = record.output_path;
  input.preset = record.preset;
  input.listening_mode = record.listening_mode;
  input.dialogue_boost = record.dialogue_boost;
  input.boost_offset = record.boost_offset;
  input.audio_stream_index = record.audio_stream_index;
  return input;
}

std::optional<AudioStreamInfo> choose_audio_stream(const MediaInfo& media,
                                                   std::optional<std::uint64_t> wanted) {
  const std::uint64_t index = wanted.value_or(media.default_audio_index);
  for (const auto& stream : media.audio_streams) {
    if (stream.index == index) return stream;
  }
  return media.audio;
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

Task<Result<LoudnormMeasurement>> measure_loudnorm_pass1(FfmpegRunner& runner,
                                                         std::string input_path, FilterGraph graph,
                                                         std::string job_id, double duration_secs,
                                                         std::function<void(double)> progress,
                                                         std::function<bool()> cancel_requested,
                                                         bool meter_all_channels,
                                                         std::optional<AudioStreamInfo> decoded) {
  const FilterGraph pass1 = build_first_pass_filter(graph, meter_all_channels);
  RunOptions options;
  options.job_id = std::move(job_id);
  options.progress = ProgressRequest{duration_secs, std::move(progress)};
  options.cancel_requested = std::move(cancel_requested);
  // The job's probe has just checked the input as a regular file.
  options.checked_paths = {input_path};
  Result<std::string> output = AppError::other("pass 1 did not run");
  if (decoded) {
    const UniqueFd input = co_await open_for_decode_stage(input_path);
    output = co_await run_piped_media_tools(runner, job_decode_stage(input_path, *decoded, input),
                                            "ffmpeg", staged_pass1_args(*decoded, pass1),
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

// The hex digits of the job id that name its partial files: at most 8, "0" when there is none.
// Only hex digits, so the name passes the argument deny list whatever the id holds.
std::string job_tag(const std::string& job_id) {
  std::string tag;
  for (char c : job_id) {
    if (tag.size() == 8) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) tag += c;
  }
  if (tag.empty()) tag = "0";
  return tag;
}

struct NameParts {
  std::string folder;     // with its final "/", or empty
  std::string stem;       // the file name before its extension
  std::string extension;  // with its ".", or empty
};

NameParts split_output_name(const std::string& output_path) {
  const std::size_t slash = output_path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = output_path.rfind('.');
  NameParts parts;
  parts.folder = output_path.substr(0, name_start);
  if (dot == std::string::npos || dot <= name_start) {
    parts.stem = output_path.substr(name_start);
  } else {
    parts.stem = output_path.substr(name_start, dot - name_start);
    parts.extension = output_path.substr(dot);
  }
  return parts;
}

bool is_hex_tag(std::string_view text) {
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string new_run_tag() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's randomness: unique enough within this program's life, and a stale
    // file of an earlier life is removed before the encode anyway.
    static std::atomic<std::uint32_t> counter{0};
    value =
        static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        counter.fetch_add(0x9E3779B9u);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

std::string partial_output_path(const std::string& output_path, const std::string& job_id,
                                const std::string& run_tag) {
  const NameParts parts = split_output_name(output_path);
  std::string tag = job_tag(job_id);
  if (is_hex_tag(run_tag)) tag += "-" + run_tag;
  return parts.folder + parts.stem + ".part-" + tag + parts.extension;
}

bool is_partial_of_job(std::string_view file_name, const std::string& output_path,
                       const std::string& job_id) {
  const NameParts parts = split_output_name(output_path);
  const std::string prefix = parts.stem + ".part-" + job_tag(job_id);
  if (!file_name.starts_with(prefix) || !file_name.ends_with(parts.extension)) return false;
  if (file_name.size() < prefix.size() + parts.extension.size()) return false;
  std::string_view middle =
      file_name.substr(prefix.size(), file_name.size() - prefix.size() - parts.extension.size());
  // Without a run tag: the name an older version of the program used.
  return middle.empty() || (middle.front() == '-' && is_hex_tag(middle.substr(1)));
}

void remove_stale_partials(const std::string& output_path, const std::string& job_id,
                           const std::string& keep) {
  const NameParts parts = split_output_name(output_path);
  const std::string folder = parts.folder.empty() ? "." : parts.folder;
  const std::string kept_name = keep.substr(keep.rfind('/') + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_partial_of_job(entry->d_name, output_path, job_id)) continue;
    if (!keep.empty() && kept_name == entry->d_name) continue;
    // Folders are left alone; a link of that name is removed, never what it points to.
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

Task<void> sweep_stale_partials(std::string output_path, std::string job_id, std::string keep) {
  const NameParts parts = split_output_name(output_path);
  std::string folder = parts.folder.empty() ? std::string(".") : parts.folder;
  std::function<void()> sweep = [output_path, job_id, keep] {
    remove_stale_partials(output_path, job_id, keep);
  };
  co_await within_removal_grace(std::move(folder), std::move(sweep));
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
  auto preset = parse_preset(job.preset);
  if (!preset) co_return failure(std::move(preset).error());
  RunOptions probe_options;
  probe_options.job_id = job.job_id;
  probe_options.cancel_requested = run.cancel_requested;
  auto media = co_await probe_media(*run.context.runner, job.input_path, std::move(probe_options));
  // Cancel check 2: a cancel during the probe kills it; the job ends quietly.
  if (run.stopped()) co_return quiet_stop();
  if (!media) co_return failure(std::move(media).error());
  auto stream = choose_audio_stream(*media, job.audio_stream_index);
  if (!stream) co_return failure(AppError::probe("Selected audio stream not found"));

  ProbedJob& probed = run.probed;
  probed.filter_options =
      build_filter_options(*preset, job.dialogue_boost, job.boost_offset, job.listening_mode,
                           *stream, filter_switches(run.options));
  // Refused before a pass runs: the encoder would refuse the channels only at the end.
  if (auto refused = channel_count_refusal(probed.filter_options, job.output_path, *stream)) {
    co_return failure(std::move(*refused));
  }
  probed.plain = build_filter_graph(probed.filter_options, stream->index);
  probed.media = std::move(*media);
  probed.stream = std::move(*stream);
  co_return std::nullopt;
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
  auto measured = co_await measure_loudnorm_pass1(
      *run.context.runner, run.job.input_path, probed.plain, run.job_id(),
      probed.media.duration_secs,
      pass1_progress_callback(run.context.app, run.job_id(), run.context.manager, *pass1_stage),
      run.cancel_requested, needs_all_channel_meter(probed.filter_options), probed.stream);
  if (!measured) {
    // One line: the completed record is a summary, the whole failure is in the log.
    run.plan = {probed.plain, error_cause_line(measured.error())};
    co_return std::nullopt;
  }
  (void)save_job_state(run.context.data_dir,
                       make_resume_state(run.job, probed.stream, run.options, *measured));
  run.manager().update_job_and_emit(run.app(), run.job_id(),
                                    [](JobRecord& record) { record.resumable = true; });
  run.plan = plan_with_measurement(probed.plain, *measured, "the measured values are not usable");
  co_return std::nullopt;
}

// The graph of the encode: a resumed run has its loudness values stored, any other measures.
Task<RunEnd> plan_loudness(JobRun& run) {
  if (run.job.measured) {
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
  run_options.checked_paths = {run.job.input_path, partial};
  run_options.inherited_fds = cover_files.inherited_fds();
  // The processed track comes through the decode stage's pipe, the second input; everything
  // else (picture, subtitles, chapters, covers, tags) from the file as before.
  const std::string staged_graph = graph_reading_decode_stage(timed.text, probed.stream.index, 1);
  const UniqueFd input = co_await open_for_decode_stage(run.job.input_path);
  co_return co_await run_piped_media_tools(
      *run.context.runner, job_decode_stage(run.job.input_path, probed.stream, input), "ffmpeg",
      with_decode_stage_input(
          build_encode_args(run.job.input_path, partial, probed.media, probed.stream, staged_graph,
                            timed.label, cover_files.covers()),
          run.job.input_path, probed.stream),
      std::move(run_options));
}

// The encode into a partial file of the run's own, its checks, and its move to the output's
// name.
Task<RunEnd> encode_job(JobRun& run) {
  // Cancel check 3 (the update below also stops a run whose record was removed meanwhile).
  if (run.stopped()) co_return quiet_stop();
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
  const std::string partial = partial_output_path(job.output_path, job.job_id, new_run_tag());
  co_await sweep_stale_partials(job.output_path, job.job_id, partial);
  const CoverFiles cover_files = co_await extract_cover_files(
      *run.context.runner, job.job_id, job.input_path, run.context.data_dir,
      matroska_cover_attachments(partial, run.probed.media), run.cancel_requested);
  if (run.stopped()) co_return quiet_stop();
  auto encoded = co_await run_encode(run, partial, cover_files, *encode_stage);

  // Cancel check 4: whatever the encode gave, a cancelled job ends quietly.
  if (run.stopped()) {
    co_await discard_file(partial);
    co_return quiet_stop();
  }
  if (!encoded) {
    co_await discard_file(partial);
    co_return failure(std::move(encoded).error());
  }
  // FFmpeg can exit 0 having written nothing of use; such a file must not replace anything.
  if (Status usable =
          co_await check_encoded_output(*run.context.runner, partial, job.job_id,
                                        run.probed.media.video.has_value(), run.cancel_requested);
      !usable) {
    co_await discard_file(partial);
    if (run.stopped()) co_return quiet_stop();
    co_return usable;
  }
  if (Status published = co_await publish_output(partial, job.output_path); !published) {
    co_return published;
  }
  co_return std::nullopt;
}

void complete_job(JobRun& run) {
  (void)remove_job_state(run.context.data_dir, run.job_id());
  const std::optional<std::string>& skipped = run.plan.skipped_loudness;
  const std::string completed = skipped
                                    ? "Completed (loudness normalisation skipped: " + *skipped + ")"
                                    : std::string("Completed");
  run.manager().update_running_job(run.app(), run.job_id(), [&completed](JobRecord& record) {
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
  JobRun run{
      std::move(job), std::move(options), std::move(context), std::move(cancel_requested), {}, {}};
  if (RunEnd end = co_await probe_job(run)) co_return std::move(*end);
  if (RunEnd end = co_await plan_loudness(run)) co_return std::move(*end);
  if (RunEnd end = co_await encode_job(run)) co_return std::move(*end);
  complete_job(run);
  co_return Status{};
}

}  // namespace qdrc
