#include "jobs/partial_files.hpp"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "jobs/output_names.hpp"
#include "jobs/partial_sweep.hpp"
#include "media/file_calls.hpp"

namespace qdrc {

namespace {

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

}  // namespace

Task<void> discard_file(std::string path) {
  std::function<void()> removal = [path] { (void)::unlink(path.c_str()); };
  co_await within_removal_grace(path, std::move(removal));
}

void remove_stale_partials(const std::string& output_path, const std::string& job_id,
                           const std::string& keep) {
  const std::string folder = partial_folder(output_path);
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

Task<void> sweep_stale_partials(std::string output_path, std::string job_id, std::string keep,
                                std::optional<std::set<std::string>> kept_tags) {
  std::string folder = partial_folder(output_path);
  std::function<void()> sweep = [output_path, job_id, keep, folder, kept_tags] {
    remove_stale_partials(output_path, job_id, keep);
    if (kept_tags) remove_orphaned_partials(folder, keep.substr(keep.rfind('/') + 1), *kept_tags);
  };
  co_await within_removal_grace(std::move(folder), std::move(sweep));
}

}  // namespace qdrc
