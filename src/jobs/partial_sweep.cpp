/*
 * Clears leftover partials by elimination: partial_tags_in_use gathers the tags of jobs that may
 * still need theirs, then remove_orphaned_partials unlinks other regular files whose names yield a
 * tag.
 */
#include "jobs/partial_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/output_names.hpp"
#include "jobs/state_writes.hpp"

namespace qdrc {

void remove_orphaned_partials(const std::string& folder, const std::string& keep_name,
                              const std::set<std::string>& kept_tags) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == keep_name) continue;
    const std::optional<std::string> tag = program_partial_tag(name);
    if (!tag || kept_tags.contains(*tag)) continue;
    struct stat info {};
    // Looks at the entry itself, so a link fails the regular-file test below and stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

Task<std::optional<std::set<std::string>>> partial_tags_in_use(const JobManager& manager,
                                                               std::filesystem::path data_dir) {
  auto stored = co_await StateFileCalls::stored_job_ids(std::move(data_dir));
  // Not the same as an empty set, which would leave every tagged partial open to removal.
  if (!stored) co_return std::nullopt;
  std::set<std::string> tags;
  for (const std::string& id : *stored) tags.insert(partial_job_tag(id));
  // Read after the wait above, so that jobs added during it count too.
  for (const JobRecord& record : manager.collect_jobs()) {
    const bool ended = record.status == JobStatus::Completed ||
                       record.status == JobStatus::Failed || record.status == JobStatus::Cancelled;
    // A cancelled job still marked resumable keeps its tag; a completed one with the mark cleared
    // adds none here.
    if (!ended || record.resumable) tags.insert(partial_job_tag(record.job_id));
  }
  co_return tags;
}

}  // namespace qdrc
