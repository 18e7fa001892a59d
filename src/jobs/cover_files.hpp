// The picture files of the covers that a Matroska output keeps as attachments.
//
// FFmpeg attaches a file, not a stream, so before the encode each cover's picture is copied out
// of the source (its one packet, byte for byte) into a folder of this run alone inside the local
// data folder: never beside the source, whose folder may be a share that stops answering. The
// folder is held open and the tools are given the files through its descriptor
// (CallFolder::tool_path), so no link swapped in after the check can send a write elsewhere. The
// files and their folder go when the CoverFiles is destroyed, whatever the encode gave.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/files/call_folder.hpp"
#include "ffmpeg/runner.hpp"
#include "media/encode.hpp"

namespace qdrc {

class CoverFiles {
 public:
  CoverFiles() = default;
  CoverFiles(CoverFiles&&) noexcept = default;
  CoverFiles& operator=(CoverFiles&&) noexcept = default;
  ~CoverFiles();

  // The covers whose picture was extracted, their `path` set: what the encode attaches.
  const std::vector<CoverAttachment>& covers() const { return covers_; }
  // The descriptor the encode must inherit (RunOptions::inherited_fds); none without covers.
  std::vector<int> inherited_fds() const;

 private:
  friend Task<CoverFiles> extract_cover_files(FfmpegRunner&, std::string, std::string,
                                              std::filesystem::path, std::vector<CoverAttachment>,
                                              std::function<bool()>);
  HeldFolder run_folder_;  // declared first: the call folder borrows its descriptor
  std::optional<CallFolder> call_;
  std::filesystem::path run_path_;
  std::vector<CoverAttachment> covers_;
};

// Extracts each of `covers` (from matroska_cover_attachments) of the checked input under
// `data_dir / "covers" / <the job id>`, through the runner under the job's id (so that a cancel
// ends it) with the runner's query time limit. A cover whose picture cannot be extracted (or
// when the folder cannot be made) is left out, as it was before Matroska outputs kept covers:
// the film and its sound matter more than the picture.
Task<CoverFiles> extract_cover_files(FfmpegRunner& runner, std::string job_id,
                                     std::string input_path, std::filesystem::path data_dir,
                                     std::vector<CoverAttachment> covers,
                                     std::function<bool()> cancel_requested);

}  // namespace qdrc
