// The preview call: all clip, meter and prediction runs of one call side by side, then the
// clips moved to their names in segment order.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "base/files/call_folder.hpp"
#include "base/text/text.hpp"
#include "base/text/utf8.hpp"
#include "ffmpeg/runner.hpp"
#include "media/decode_stage.hpp"
#include "media/file_calls.hpp"
#include "media/paths.hpp"
#include "preview/preview.hpp"

namespace qdrc {

namespace {

using Job = std::function<Task<void>()>;

// FFmpeg chooses the muxer from the extension, so the temporary name keeps it at the end.
std::string partial_name(const std::string& target) {
  const std::filesystem::path path(target);
  return path.stem().string() + ".partial" + path.extension().string();
}

// What one start of a scene produced; shared by every segment kind that starts there.
struct Scene {
  double start_secs = 0.0;
  std::string original_partial;   // in the call folder
  std::string processed_partial;  // in the call folder
  std::optional<Status> original_cut;
  std::optional<Status> processed_cut;
  std::optional<LoudnessStats> original_loudness;
  std::optional<LoudnessStats> processed_loudness;
  std::optional<double> predicted;
  // Why a measurement above is missing, when its run failed.
  std::optional<std::string> original_dropped;
  std::optional<std::string> processed_dropped;
  std::optional<std::string> prediction_dropped;
};

// Runs the jobs with at most `limit` of them at a time and returns when all have ended. A
// waiting call holds no pool thread.
Task<void> run_side_by_side(std::vector<Job> jobs, unsigned limit) {
  if (jobs.empty()) co_return;
  struct Shared {
    std::vector<Job> jobs;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{0};
    AsyncMutex done;
    std::optional<AsyncMutex::Guard> held;
  };
  auto shared = std::make_shared<Shared>();
  shared->jobs = std::move(jobs);
  // Held until the last worker ends; taking it again below waits for that.
  shared->held = shared->done.try_lock();
  const std::size_t workers = std::min<std::size_t>(std::max(limit, 1U), shared->jobs.size());
  shared->running = workers;
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t w = 0; w < workers; ++w) {
    auto worker = [](std::shared_ptr<Shared> on) -> Task<void> {
      for (std::size_t i = on->next++; i < on->jobs.size(); i = on->next++) {
        co_await on->jobs[i]();
      }
    };
    asio::co_spawn(executor, worker(shared), [shared](std::exception_ptr) {
      if (--shared->running == 0) shared->held.reset();
    });
  }
  auto guard = co_await shared->done.lock();
}

Task<void> run_counted(Job job, std::shared_ptr<PreviewCall> call) {
  co_await job();
  call->step_done();
}

// Each job tells the call when it has ended, so that the page can say how far the clips are.
std::vector<Job> counted(std::vector<Job> jobs, const std::shared_ptr<PreviewCall>& call) {
  for (Job& job : jobs) job = [inner = std::move(job), call] { return run_counted(inner, call); };
  return jobs;
}

// At most one run per processor the program may run on (a machine's count overstates it when
// the program is confined to some of them): FFmpeg's audio work is mostly one thread per run.
unsigned run_limit() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : cores;
}

Status not_run() {
  return AppError::other("preview run did not finish");
}

// How the clips of one call are cut and named.
struct ClipPlan {
  std::string input_path;
  std::uint64_t stream_index = 0;
  std::optional<VideoStreamInfo> video;       // the source's picture, for the processed clip
  std::optional<VideoStreamInfo> clip_video;  // the original clip's: none for audio only
  FilterGraph graph;                          // the job's, which the processed clip hears
  bool audio_only = true;
  std::string extension;
  // The track as the probe saw it, when the processed clips hear it through the decode stage.
  std::optional<AudioStreamInfo> decoded;

  std::string clip_name(const std::string& kind, const char* side) const {
    return "preview_" + kind + "_" + side + "." + extension;
  }
};

ClipPlan plan_clips(std::string input_path, const std::optional<VideoStreamInfo>& video,
                    std::uint64_t stream_index, const FilterOptions& options, bool audio_only) {
  ClipPlan plan;
  plan.input_path = std::move(input_path);
  plan.stream_index = stream_index;
  plan.video = video;
  plan.clip_video = audio_only ? std::nullopt : video;
  plan.graph = build_filter_graph(options, stream_index);
  plan.audio_only = audio_only;
  // Both clips with video carry AAC, whatever the source's codec.
  plan.extension = audio_only ? "m4a" : video_clip_extension(video, "aac");
  return plan;
}

// The scenes of the segments: one per distinct start, in the order of the segments, and for
// each segment the scene it is cut from.
struct SceneTable {
  std::vector<std::shared_ptr<Scene>> scenes;
  std::vector<std::shared_ptr<Scene>> scene_of;
};

SceneTable scenes_of(const std::vector<PreviewSegment>& segments, const ClipPlan& plan) {
  SceneTable table;
  std::map<double, std::shared_ptr<Scene>> by_start;
  for (const PreviewSegment& segment : segments) {
    auto& slot = by_start[segment.start_secs];
    if (!slot) {
      slot = std::make_shared<Scene>();
      const std::string kind = segment_kind_name(segment.kind);
      slot->start_secs = segment.start_secs;
      slot->original_partial = partial_name(plan.clip_name(kind, "orig"));
      slot->processed_partial = partial_name(plan.clip_name(kind, "proc"));
      table.scenes.push_back(slot);
    }
    table.scene_of.push_back(slot);
  }
  return table;
}

// What every run of one call shares; each job keeps its own copy.
struct CallRuns {
  FfmpegRunner* on = nullptr;
  std::shared_ptr<PreviewCall> call;
  std::string input_path;
  // The tools reach the call folder through its descriptor, never through the folders' names.
  int folder_fd = -1;
};

// A clip's run: its arguments, and the decode stage that feeds it when there is one.
struct ClipRun {
  std::vector<std::string> args;
  std::optional<PipedSource> source;
};

// A job that cuts one clip of `scene` and measures it.
Job cut_and_measure(const CallRuns& runs, ClipRun clip_run, std::string out,
                    std::shared_ptr<Scene> scene, bool processed) {
  return [on = runs.on, call = runs.call, input_path = runs.input_path, folder_fd = runs.folder_fd,
          clip_run = std::move(clip_run), out = std::move(out), scene, processed]() -> Task<void> {
    if (call->superseded()) co_return;
    auto& cut = processed ? scene->processed_cut : scene->original_cut;
    // The input was checked as a regular file; the output is a name of ours in the call's
    // own folder. Neither is searched for generated or network inputs.
    RunOptions cut_options = call->run_options();
    cut_options.checked_paths = co_await checked_regular_file(input_path);
    cut_options.checked_paths.push_back(out);
    cut_options.inherited_fds = {folder_fd};
    // An if, not a conditional expression: GCC 12 destroys the result of a co_await in one arm
    // of "?:" twice.
    Result<std::string> run = AppError::other("preview run did not finish");
    if (clip_run.source) {
      run = co_await run_piped_media_tools(*on, *clip_run.source, "ffmpeg", clip_run.args,
                                           std::move(cut_options));
    } else {
      run = co_await run_media_tool(*on, "ffmpeg", clip_run.args, std::move(cut_options));
    }
    if (!run) {
      cut = std::move(run).error();
      co_return;
    }
    cut = Status{};
    RunOptions meter_options = call->run_options();
    meter_options.checked_paths = {out};
    meter_options.inherited_fds = {folder_fd};
    auto measured = co_await measure_integrated_loudness(*on, out, std::move(meter_options));
    if (!measured) {
      (processed ? scene->processed_dropped : scene->original_dropped) =
          app_error_message(measured.error());
      co_return;
    }
    (processed ? scene->processed_loudness : scene->original_loudness) = *measured;
  };
}

// A job that predicts the loudness the job's graph gives the scene.
Job predict_loudness(const CallRuns& runs, FilterGraph job_graph, std::shared_ptr<Scene> target) {
  return [on = runs.on, call = runs.call, input_path = runs.input_path,
          job_graph = std::move(job_graph), target = std::move(target)]() -> Task<void> {
    if (call->superseded()) co_return;
    auto predicted = co_await predict_loudnorm_lufs(*on, input_path, job_graph, target->start_secs,
                                                    call->run_options());
    if (predicted)
      target->predicted = *predicted;
    else
      target->prediction_dropped = app_error_message(predicted.error());
  };
}

std::vector<std::string> original_clip_args(const ClipPlan& plan, const Scene& scene,
                                            const std::string& out) {
  return build_clip_args(plan.input_path, scene.start_secs, kPreviewClipSecs, out, std::nullopt,
                         plan.clip_video, plan.stream_index, plan.audio_only);
}

std::vector<std::string> processed_clip_args(const ClipPlan& plan, const Scene& scene,
                                             const std::string& out) {
  if (plan.audio_only) {
    const PreviewWindow window = preview_trim_window(plan.graph, scene.start_secs);
    return build_clip_args(plan.input_path, window.seek_secs, window.duration_secs, out,
                           window.graph, std::nullopt, plan.stream_index, true);
  }
  return build_video_preview_args(plan.input_path, scene.start_secs, kPreviewClipSecs, out,
                                  plan.graph, plan.video);
}

// The processed clip's run: through the decode stage, over the same window of the track, when
// the plan has one; the graph then reads the pipe, the clip's second input.
ClipRun processed_clip_run(const ClipPlan& plan, const Scene& scene, const std::string& out) {
  std::vector<std::string> args = processed_clip_args(plan, scene, out);
  if (!plan.decoded) return {std::move(args), std::nullopt};
  DecodeWindow window{scene.start_secs, kPreviewClipSecs};
  if (plan.audio_only) {
    const PreviewWindow trim = preview_trim_window(plan.graph, scene.start_secs);
    window = {trim.seek_secs, trim.duration_secs};
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-filter_complex") {
      args[i + 1] = graph_reading_decode_stage(args[i + 1], plan.stream_index, 1);
      break;
    }
  }
  args = with_decode_stage_input(std::move(args), plan.input_path, *plan.decoded);
  return {std::move(args), decode_stage_source(plan.input_path, *plan.decoded, window)};
}

// Each job cuts one clip and measures it; the processed clips, the longest runs, go first.
std::vector<Job> scene_jobs(const ClipPlan& plan, const CallRuns& runs, const CallFolder& folder,
                            const std::vector<std::shared_ptr<Scene>>& scenes,
                            bool include_loudnorm_preview) {
  std::vector<Job> processed_jobs;
  std::vector<Job> other_jobs;
  for (const auto& scene : scenes) {
    const std::string original_out = folder.tool_path(scene->original_partial);
    const std::string processed_out = folder.tool_path(scene->processed_partial);
    processed_jobs.push_back(cut_and_measure(runs, processed_clip_run(plan, *scene, processed_out),
                                             processed_out, scene, true));
    other_jobs.push_back(cut_and_measure(runs, {original_clip_args(plan, *scene, original_out), {}},
                                         original_out, scene, false));
    if (include_loudnorm_preview) other_jobs.push_back(predict_loudness(runs, plan.graph, scene));
  }
  std::vector<Job> jobs = std::move(processed_jobs);
  for (auto& job : other_jobs) jobs.push_back(std::move(job));
  return jobs;
}

// Moves the clip the scene of segment `i` cut to `target`. The scene's own files go to the
// last kind that uses them; the others get copies.
Status place_clip(const CallFolder& folder, const SceneTable& table, std::size_t i,
                  const std::optional<Status>& cut, const std::string& partial,
                  const std::string& target) {
  if (!cut) return not_run();
  if (!*cut) return *cut;
  const Scene* scene = table.scene_of[i].get();
  const bool last_user =
      std::none_of(table.scene_of.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   table.scene_of.end(), [&](const auto& s) { return s.get() == scene; });
  if (last_user) return folder.commit(partial, target);
  const std::string copy = partial_name(target) + ".copy";
  if (Status copied = folder.copy(partial, copy); !copied) return copied;
  return folder.commit(copy, target);
}

// The answer's clip of one segment whose files are in place.
PreviewClip clip_of(const PreviewSegment& segment, const Scene& scene, const ClipPlan& plan,
                    const std::filesystem::path& previews_dir, bool include_loudnorm_preview) {
  const std::string kind = segment_kind_name(segment.kind);
  PreviewClip clip;
  clip.segment_kind = kind;
  // The page gets UTF-8 texts; the runs used the folder's own bytes.
  clip.original_path = decode_utf8_lossy((previews_dir / plan.clip_name(kind, "orig")).native());
  clip.processed_path = decode_utf8_lossy((previews_dir / plan.clip_name(kind, "proc")).native());
  clip.start_secs = segment.start_secs;
  clip.original_loudness = scene.original_loudness;
  clip.processed_loudness = scene.processed_loudness;
  if (include_loudnorm_preview) clip.predicted_loudness_lufs = scene.predicted;
  auto note_drop = [&](const char* part, const std::optional<std::string>& reason) {
    if (reason) clip.dropped.push_back({part, *reason});
  };
  note_drop("original_loudness", scene.original_dropped);
  note_drop("processed_loudness", scene.processed_dropped);
  if (include_loudnorm_preview) note_drop("predicted_loudness_lufs", scene.prediction_dropped);
  return clip;
}

// The clips in segment order, as if the segments had run one after the other: the first
// failure ends the call, the clips before it are in place.
Result<std::vector<PreviewClip>> place_clips(const std::vector<PreviewSegment>& segments,
                                             const SceneTable& table, const ClipPlan& plan,
                                             const CallFolder& folder,
                                             const std::filesystem::path& previews_dir,
                                             bool include_loudnorm_preview) {
  std::vector<PreviewClip> clips;
  clips.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PreviewSegment& segment = segments[i];
    const Scene& scene = *table.scene_of[i];
    const std::string kind = segment_kind_name(segment.kind);
    if (Status placed = place_clip(folder, table, i, scene.original_cut, scene.original_partial,
                                   plan.clip_name(kind, "orig"));
        !placed) {
      return std::move(placed).error();
    }
    if (Status placed = place_clip(folder, table, i, scene.processed_cut, scene.processed_partial,
                                   plan.clip_name(kind, "proc"));
        !placed) {
      return std::move(placed).error();
    }
    clips.push_back(clip_of(segment, scene, plan, previews_dir, include_loudnorm_preview));
  }
  return clips;
}

}  // namespace

Task<Result<std::vector<PreviewClip>>> generate_previews(
    FfmpegRunner& runner, std::string input_path, std::vector<PreviewSegment> segments,
    std::optional<VideoStreamInfo> video, std::uint64_t stream_index, FilterOptions options,
    std::filesystem::path previews_dir, bool audio_only, bool include_loudnorm_preview,
    std::shared_ptr<PreviewCall> call, std::optional<AudioStreamInfo> decoded) {
  if (!call) call = std::make_shared<PreviewCall>(runner, std::make_shared<AsyncMutex>());
  if (call->superseded()) co_return PreviewCall::superseded_error();
  // The clip names are fixed per kind: a second generation into this folder waits here until
  // the first has written and measured all of its clips (a superseded one ends at once).
  const std::shared_ptr<AsyncMutex> gate = call->gate();
  AsyncMutex::Guard guard = co_await gate->lock();
  if (call->superseded()) co_return PreviewCall::superseded_error();

  auto previews = open_previews_folder(previews_dir);
  if (!previews) co_return std::move(previews).error();
  if (segments.empty()) co_return std::vector<PreviewClip>{};
  auto folder = CallFolder::make(*previews);
  if (!folder) co_return std::move(folder).error();

  ClipPlan plan = plan_clips(input_path, video, stream_index, options, audio_only);
  plan.decoded = std::move(decoded);
  const SceneTable table = scenes_of(segments, plan);
  const CallRuns runs{&runner, call, input_path, folder->fd()};
  std::vector<Job> jobs = scene_jobs(plan, runs, *folder, table.scenes, include_loudnorm_preview);
  call->begin_steps("clips", jobs.size());
  co_await run_side_by_side(counted(std::move(jobs), call), run_limit());
  if (call->superseded()) co_return PreviewCall::superseded_error();
  co_return place_clips(segments, table, plan, *folder, previews_dir, include_loudnorm_preview);
}

}  // namespace qdrc
