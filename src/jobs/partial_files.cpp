#include "jobs/partial_files.hpp"

#include <dirent.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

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

namespace {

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
  std::string tag = partial_job_tag(job_id);
  if (is_hex_tag(run_tag)) tag += "-" + run_tag;
  return parts.folder + parts.stem + ".part-" + tag + parts.extension;
}

bool is_partial_of_job(std::string_view file_name, const std::string& output_path,
                       const std::string& job_id) {
  const NameParts parts = split_output_name(output_path);
  const std::string prefix = parts.stem + ".part-" + partial_job_tag(job_id);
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

Task<void> sweep_stale_partials(std::string output_path, std::string job_id, std::string keep,
                                std::optional<std::set<std::string>> kept_tags) {
  const NameParts parts = split_output_name(output_path);
  std::string folder = parts.folder.empty() ? std::string(".") : parts.folder;
  std::function<void()> sweep = [output_path, job_id, keep, folder, kept_tags] {
    remove_stale_partials(output_path, job_id, keep);
    if (kept_tags) remove_orphaned_partials(folder, keep.substr(keep.rfind('/') + 1), *kept_tags);
  };
  co_await within_removal_grace(std::move(folder), std::move(sweep));
}

}  // namespace qdrc
