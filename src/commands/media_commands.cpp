// The commands that ask about files and tools without touching the queue.
#include <filesystem>

#include "audio/analyze.hpp"
#include "audio/cache.hpp"
#include "commands/commands.hpp"
#include "media/file_calls.hpp"
#include "media/paths.hpp"
#include "media/probe.hpp"
#include "media/stream_choice.hpp"
#include "preview/preview.hpp"

namespace qdrc::commands {

namespace {

// The analysis a preview works from: the cached one when the file is unchanged, else a new one
// that is stored for the next call.
Task<Result<AudioAnalysis>> preview_analysis(FfmpegRunner& runner, std::filesystem::path data_dir,
                                             const MediaInfo& media, std::uint64_t stream_index,
                                             AnalysisHooks hooks) {
  const std::string& path = media.path;
  std::function<decltype(file_mtime_and_size(path))()> read_stamp = [path] {
    return file_mtime_and_size(path);
  };
  auto stamp = co_await run_file_call(path, std::move(read_stamp));
  if (!stamp) co_return stamp.error();
  auto cached = lookup_analysis_cache(data_dir, path, stamp->mtime, stamp->size);
  if (cached) {
    // Entries written before suggestions existed are completed on the way out.
    if (!cached->suggested_preset) cached->suggested_preset = suggest_preset(cached->segments);
    co_return std::move(*cached);
  }
  auto analysis = co_await analyze_media_audio(runner, media, stream_index, std::move(hooks));
  if (!analysis) co_return analysis.error();
  // A cache that cannot be written only costs the next call an analysis.
  (void)store_analysis_cache(data_dir, path, stamp->mtime, stamp->size, *analysis);
  co_return std::move(*analysis);
}

// Tells the page how far the call is; a page that is not listening loses nothing.
void emit_preview_progress(AppHandle& app, const PreviewProgress& progress) {
  std::string payload = "{\"stage\":\"" + std::string(progress.stage) +
                        "\",\"done\":" + std::to_string(progress.done) +
                        ",\"total\":" + std::to_string(progress.total) + "}";
  (void)app.emit(kPreviewProgressEvent, std::move(payload));
}

// The analysis runs are the call's own, so that a stopped call stops them too.
AnalysisHooks call_analysis_hooks(const std::shared_ptr<PreviewCall>& call) {
  AnalysisHooks hooks;
  hooks.run_options = [call] { return call->run_options(); };
  hooks.on_window = [call](std::size_t done, std::size_t total) {
    call->report({"analysis", done, total});
  };
  return hooks;
}

}  // namespace

std::string first_version_line(std::string_view output) {
  if (output.empty()) return "unknown";
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.size() != output.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

namespace {

Result<std::string> check_path_for_page(const std::string& path) {
  auto checked = check_path_access(path);
  if (!checked) return checked.error();
  // The page checks the files it is about to queue: anything but a regular file (a named pipe,
  // a device, a folder) is no input, and a pipe could hold a tool forever.
  if (checked->reachable) {
    if (Status input = check_input_kind(checked->path); !input) {
      checked->reachable = false;
      checked->writable = false;
      checked->message = input.error().payload();
    }
  }
  return serialize_path_check_result(*checked);
}

}  // namespace

Task<Result<std::string>> validate_path_command(std::string path) {
  // On the file-call lane of the path's mount: checks on a share that does not answer wait
  // there, never on a worker that other commands need.
  auto lane_path = validate_path(path);
  std::string lane = lane_path ? *lane_path : std::string();
  // Named, not a temporary of the co_await expression (which GCC 12 destroys twice).
  std::function<Result<std::string>()> check = [path] { return check_path_for_page(path); };
  co_return co_await run_file_call(std::move(lane), std::move(check));
}

Task<Result<std::string>> probe_media_command(AppStatePtr state, std::string path) {
  auto valid = validate_path(path);
  if (!valid) co_return valid.error();
  co_return co_await state->probes->probe(*state->runner, std::move(*valid));
}

Task<Result<std::string>> analyze_audio_command(AppStatePtr state, std::string path,
                                                std::optional<std::uint64_t> audio_stream_index) {
  auto valid = validate_path(path);
  if (!valid) co_return valid.error();
  auto media = co_await probe_media(*state->runner, *valid);
  if (!media) co_return media.error();
  std::uint64_t stream_index = audio_stream_index.value_or(media->default_audio_index);
  auto analysis = co_await analyze_media_audio(*state->runner, *media, stream_index);
  if (!analysis) co_return analysis.error();
  co_return serialize_audio_analysis(*analysis);
}

Task<Result<std::string>> generate_previews_command(AppHandlePtr app, AppStatePtr state,
                                                    GeneratePreviewsRequest request) {
  auto preset = parse_preset(request.preset);
  // The preview reports an unknown preset without the job error's prefix.
  if (!preset) co_return AppError::other(preset.error().payload());
  auto valid = validate_path(request.path);
  if (!valid) co_return valid.error();
  std::string path = std::move(*valid);
  auto data_dir = app->app_local_data_dir();
  if (!data_dir) co_return data_dir.error();
  // From here on this call is the one whose clips the page waits for: a call still running
  // stops, and this one stops in turn when a newer one comes.
  const auto previews_dir = *data_dir / "previews";
  auto call = state->previews->begin_call(*state->runner, previews_dir);
  call->set_progress_listener(
      [app](const PreviewProgress& progress) { emit_preview_progress(*app, progress); });
  auto media = co_await probe_media(*state->runner, path);
  if (!media) co_return media.error();

  std::uint64_t stream_index = request.audio_stream_index.value_or(media->default_audio_index);
  auto stream = choose_audio_stream(*media, stream_index);
  if (!stream) co_return AppError::probe("Audio stream not found");

  if (call->superseded()) co_return PreviewCall::superseded_error();
  auto analysis = co_await preview_analysis(*state->runner, *data_dir, *media, stream_index,
                                            call_analysis_hooks(call));
  // A run killed because the call was stopped fails; the call's answer says why it ended.
  if (call->superseded()) co_return PreviewCall::superseded_error();
  if (!analysis) co_return analysis.error();
  bool cached = analysis->cached;

  FilterSwitches switches{request.dialogue_enhance, request.surround_dialogue_mode,
                          request.night_mode};
  FilterOptions options = build_filter_options(*preset, request.dialogue_boost, 0,
                                               request.listening_mode, *stream, switches);
  auto clips = co_await generate_previews(*state->runner, path, analysis->segments, media->video,
                                          stream_index, options, previews_dir, request.audio_only,
                                          request.include_loudnorm_preview, call, *stream);
  if (!clips) co_return clips.error();

  PreviewsResult result{std::move(*clips), cached, std::move(*analysis)};
  co_return serialize_previews_result(result);
}

Task<Result<std::string>> cancel_previews_command(AppHandlePtr app, AppStatePtr state) {
  auto data_dir = app->app_local_data_dir();
  if (!data_dir) co_return data_dir.error();
  co_return state->previews->cancel_call(*data_dir / "previews") ? "true" : "false";
}

Task<Result<std::string>> get_ffmpeg_version(AppStatePtr state) {
  std::vector<std::string> args{"-version"};
  RunOptions options;
  options.time_limit = state->runner->query_time_limit();
  auto output =
      co_await run_media_tool(*state->runner, "ffmpeg", std::move(args), std::move(options));
  if (!output) co_return output.error();
  co_return json_string_value(first_version_line(*output));
}

}  // namespace qdrc::commands
