#include "jobs/cover_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qdrc {

namespace {

// The run folder's name: the job id when it is a plain name (ids are UUIDs; a stored record's
// id is not trusted to be one). One run per job at a time, so opening the folder may sweep what
// a run that never finished left there.
std::string run_folder_name(const std::string& job_id) {
  constexpr std::size_t kMaxIdBytes = 64;
  bool plain = !job_id.empty() && job_id.size() <= kMaxIdBytes;
  for (char c : job_id) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    plain = plain && allowed;
  }
  return plain ? job_id : std::string("job");
}

// FFmpeg refuses to attach an empty file, which would fail the whole encode.
bool holds_picture(const CallFolder& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

CoverFiles::~CoverFiles() {
  // A moved-from one holds nothing.
  if (!call_ || call_->fd() < 0) return;
  call_.reset();
  // Empty once its call folder went; rmdir never follows a link put in its place.
  (void)::rmdir(run_path_.c_str());
}

std::vector<int> CoverFiles::inherited_fds() const {
  if (!call_ || covers_.empty()) return {};
  return {call_->fd()};
}

Task<CoverFiles> extract_cover_files(FfmpegRunner& runner, std::string job_id,
                                     std::string input_path, std::filesystem::path data_dir,
                                     std::vector<CoverAttachment> covers,
                                     std::function<bool()> cancel_requested) {
  CoverFiles files;
  if (covers.empty() || data_dir.empty()) co_return files;
  files.run_path_ = data_dir / "covers" / run_folder_name(job_id);
  auto held = open_previews_folder(files.run_path_);
  if (!held) co_return files;
  files.run_folder_ = std::move(*held);
  auto call = CallFolder::make(files.run_folder_);
  if (!call) co_return files;
  files.call_.emplace(std::move(*call));
  for (std::size_t i = 0; i < covers.size(); ++i) {
    CoverAttachment cover = covers[i];
    const std::string name = "cover-" + std::to_string(i) + "." + cover.extension;
    cover.path = files.call_->tool_path(name);
    RunOptions options;
    options.job_id = job_id;
    options.cancel_requested = cancel_requested;
    options.time_limit = runner.query_time_limit();
    options.checked_paths = {input_path, cover.path};
    options.inherited_fds = {files.call_->fd()};
    auto extracted = co_await run_media_tool(
        runner, "ffmpeg", build_cover_extract_args(input_path, cover.index, cover.path),
        std::move(options));
    if (cancel_requested && cancel_requested()) break;
    if (extracted && holds_picture(*files.call_, name)) files.covers_.push_back(std::move(cover));
  }
  co_return files;
}

}  // namespace qdrc
