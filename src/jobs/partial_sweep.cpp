#include "jobs/partial_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/state_writes.hpp"

namespace qdrc {

namespace {

constexpr std::string_view kPartialMarker = ".quillbrook-drc.part-";

bool is_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_extension(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() < 2 || text.front() != '.') return false;
  for (char c : text.substr(1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

std::string partial_job_tag(std::string_view job_id) {
  std::string tag;
  for (char c : job_id) {
    if (tag.size() == 8) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) tag += c;
  }
  if (tag.empty()) tag = "0";
  return tag;
}

std::optional<std::string> program_partial_tag(std::string_view file_name) {
  const std::size_t marker = file_name.rfind(kPartialMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view rest = file_name.substr(marker + kPartialMarker.size());
  const std::size_t dot = rest.find('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : rest.substr(dot);
  if (!is_extension(extension)) return std::nullopt;
  rest = rest.substr(0, rest.size() - extension.size());
  const std::size_t dash = rest.find('-');
  const std::string_view tag = rest.substr(0, dash);
  if (!is_hex(tag) || tag.size() > 8) return std::nullopt;
  if (dash != std::string_view::npos) {
    const std::string_view run = rest.substr(dash + 1);
    if (!is_hex(run) || run.size() != 8) return std::nullopt;
  }
  return std::string(tag);
}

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
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

Task<std::optional<std::set<std::string>>> partial_tags_in_use(const JobManager& manager,
                                                               std::filesystem::path data_dir) {
  auto stored = co_await StateFileCalls::stored_job_ids(std::move(data_dir));
  if (!stored) co_return std::nullopt;
  std::set<std::string> tags;
  for (const std::string& id : *stored) tags.insert(partial_job_tag(id));
  for (const JobRecord& record : manager.collect_jobs()) {
    const bool ended = record.status == JobStatus::Completed ||
                       record.status == JobStatus::Failed || record.status == JobStatus::Cancelled;
    if (!ended || record.resumable) tags.insert(partial_job_tag(record.job_id));
  }
  co_return tags;
}

}  // namespace qdrc
