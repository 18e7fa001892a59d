#include "commands/commands.hpp"

namespace qdrc {

AppStatePtr setup_app_state(AppHandlePtr app, std::filesystem::path sidecar_dir) {
  auto state = std::make_shared<AppState>();
  state->runner = new_ffmpeg_runner(std::move(app), std::move(sidecar_dir));
  state->job_manager = new_job_manager();
  // About one probe per core; a few thousand answers are a few megabytes at most.
  state->probes = std::make_shared<MediaProbes>(default_worker_count(), 4096);
  state->previews = std::make_shared<PreviewFolders>();
  return state;
}

}  // namespace qdrc
