// The preview call: all clip, meter and prediction runs of one call side by side, then the
// clips moved to their names in segment order.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "call_folder.hpp"
#include "ffmpeg/runner.hpp"
#include "media/file_calls.hpp"
#include "media/paths.hpp"
#include "preview/preview.hpp"
#include "preview/preview_gate.hpp"
#include "text.hpp"
#include "utf8.hpp"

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

}  // namespace

Task<Result<std::vector<PreviewClip>>> generate_previews(
    FfmpegRunner& runner, std::string input_path, std::vector<PreviewSegment> segments,
    std::optional<VideoStreamInfo> video, std::uint64_t stream_index, FilterOptions options,
    std::filesystem::path previews_dir, bool audio_only, bool include_loudnorm_preview,
    std::shared_ptr<PreviewCall> call) {
  if (!call) call = begin_preview_call(runner, previews_dir);
  if (call->superseded()) co_return PreviewCall::superseded_error();
  // The clip names are fixed per kind: a second generation into this folder waits here until
  // the first has written and measured all of its clips (a superseded one ends at once).
  const auto gate = preview_folder_gate(previews_dir);
  AsyncMutex::Guard guard = co_await gate->lock();
  if (call->superseded()) co_return PreviewCall::superseded_error();

  auto previews = open_previews_folder(previews_dir);
  if (!previews) co_return std::move(previews).error();
  if (segments.empty()) co_return std::vector<PreviewClip>{};
  auto folder = CallFolder::make(*previews);
  if (!folder) co_return std::move(folder).error();

  const std::optional<VideoStreamInfo> clip_video = audio_only ? std::nullopt : video;
  // Both clips with video carry AAC, whatever the source's codec.
  const std::string extension = audio_only ? "m4a" : video_clip_extension(video, "aac");
  const FilterGraph job_graph = build_filter_graph(options, stream_index);
  auto clip_name = [&](const std::string& kind, const char* side) {
    return "preview_" + kind + "_" + side + "." + extension;
  };

  // One scene per distinct start, in the order of the segments.
  std::vector<std::shared_ptr<Scene>> scene_of;
  std::map<double, std::shared_ptr<Scene>> by_start;
  std::vector<std::shared_ptr<Scene>> scenes;
  for (const PreviewSegment& segment : segments) {
    auto& slot = by_start[segment.start_secs];
    if (!slot) {
      slot = std::make_shared<Scene>();
      const std::string kind = segment_kind_name(segment.kind);
      slot->start_secs = segment.start_secs;
      slot->original_partial = partial_name(clip_name(kind, "orig"));
      slot->processed_partial = partial_name(clip_name(kind, "proc"));
      scenes.push_back(slot);
    }
    scene_of.push_back(slot);
  }

  // Each job cuts one clip and measures it; the processed clips, the longest runs, go first.
  FfmpegRunner* on = &runner;
  std::vector<Job> processed_jobs;
  std::vector<Job> other_jobs;
  for (const auto& scene : scenes) {
    const std::string original_out = folder->tool_path(scene->original_partial);
    const std::string processed_out = folder->tool_path(scene->processed_partial);
    auto original_args =
        build_clip_args(input_path, scene->start_secs, kPreviewClipSecs, original_out, std::nullopt,
                        clip_video, stream_index, audio_only);
    std::vector<std::string> processed_args;
    if (audio_only) {
      const PreviewWindow window = preview_trim_window(job_graph, scene->start_secs);
      processed_args =
          build_clip_args(input_path, window.seek_secs, window.duration_secs, processed_out,
                          window.graph, std::nullopt, stream_index, true);
    } else {
      processed_args = build_video_preview_args(input_path, scene->start_secs, kPreviewClipSecs,
                                                processed_out, job_graph, video);
    }
    // The tools reach the call folder through its descriptor, never through the folders' names.
    const int folder_fd = folder->fd();
    auto cut_and_measure = [on, call, input_path, folder_fd](
                               std::vector<std::string> args, std::string out,
                               std::shared_ptr<Scene> scene, bool processed) -> Job {
      return [on, call, input_path, folder_fd, args = std::move(args), out = std::move(out), scene,
              processed]() -> Task<void> {
        if (call->superseded()) co_return;
        auto& cut = processed ? scene->processed_cut : scene->original_cut;
        // The input was checked as a regular file; the output is a name of ours in the call's
        // own folder. Neither is searched for generated or network inputs.
        RunOptions cut_options = call->run_options();
        cut_options.checked_paths = co_await checked_regular_file(input_path);
        cut_options.checked_paths.push_back(out);
        cut_options.inherited_fds = {folder_fd};
        auto run = co_await run_media_tool(*on, "ffmpeg", args, std::move(cut_options));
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
    };
    processed_jobs.push_back(
        cut_and_measure(std::move(processed_args), processed_out, scene, true));
    other_jobs.push_back(cut_and_measure(std::move(original_args), original_out, scene, false));
    if (include_loudnorm_preview) {
      other_jobs.push_back([on, call, input_path, job_graph, target = scene]() -> Task<void> {
        if (call->superseded()) co_return;
        auto predicted = co_await predict_loudnorm_lufs(*on, input_path, job_graph,
                                                        target->start_secs, call->run_options());
        if (predicted)
          target->predicted = *predicted;
        else
          target->prediction_dropped = app_error_message(predicted.error());
      });
    }
  }
  std::vector<Job> jobs = std::move(processed_jobs);
  for (auto& job : other_jobs) jobs.push_back(std::move(job));
  co_await run_side_by_side(std::move(jobs), run_limit());
  if (call->superseded()) co_return PreviewCall::superseded_error();

  // The clips in segment order, as if the segments had run one after the other: the first
  // failure ends the call, the clips before it are in place.
  std::vector<PreviewClip> clips;
  clips.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PreviewSegment& segment = segments[i];
    const Scene& scene = *scene_of[i];
    const std::string kind = segment_kind_name(segment.kind);
    const std::string original = clip_name(kind, "orig");
    const std::string processed = clip_name(kind, "proc");
    auto place = [&](const std::optional<Status>& cut, const std::string& partial,
                     const std::string& target) -> Status {
      if (!cut) return not_run();
      if (!*cut) return *cut;
      // The scene's own files go to the last kind that uses them; the others get copies.
      const bool last_user =
          std::none_of(scene_of.begin() + static_cast<std::ptrdiff_t>(i) + 1, scene_of.end(),
                       [&](const auto& s) { return s.get() == &scene; });
      if (last_user) return folder->commit(partial, target);
      const std::string copy = partial_name(target) + ".copy";
      if (Status copied = folder->copy(partial, copy); !copied) return copied;
      return folder->commit(copy, target);
    };
    if (Status placed = place(scene.original_cut, scene.original_partial, original); !placed) {
      co_return std::move(placed).error();
    }
    if (Status placed = place(scene.processed_cut, scene.processed_partial, processed); !placed) {
      co_return std::move(placed).error();
    }
    PreviewClip clip;
    clip.segment_kind = kind;
    // The page gets UTF-8 texts; the runs used the folder's own bytes.
    clip.original_path = decode_utf8_lossy((previews_dir / original).native());
    clip.processed_path = decode_utf8_lossy((previews_dir / processed).native());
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
    clips.push_back(std::move(clip));
  }
  co_return clips;
}

}  // namespace qdrc
