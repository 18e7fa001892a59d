// The previews folders of one application: for each folder, the call now writing into it and
// the gate that keeps its generations apart.
//
// The clip file names depend only on the segment kind and the extension, so two overlapping
// generations into one folder would overwrite each other's clips while FFmpeg still writes them:
// a generation holds its folder's gate from its first clip run to its last. And as every call
// writes the same names, the answer of an older call still running when a newer one starts can
// never be shown: `begin_call` makes the new call the folder's current one and supersedes the one
// before (preview_call.hpp).
//
// Folders are compared by their lexically normal form ("/d/previews/" and "/d/./previews" are
// "/d/previews"), taken once as a call begins. A folder's entry lives while a call into it, or a
// gate handed out for it, holds it, and leaves the table with the last of them: the table holds
// only the folders in use. Safe to use from any thread. The application state owns one; calls
// and gates keep what they need of it, so it may go before they end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "base/async/async_mutex.hpp"
#include "preview/preview_call.hpp"

namespace qdrc {

class FfmpegRunner;  // ffmpeg/runner.hpp

class PreviewFolders {
 public:
  PreviewFolders();
  ~PreviewFolders();
  PreviewFolders(const PreviewFolders&) = delete;
  PreviewFolders& operator=(const PreviewFolders&) = delete;

  // Starts a call into `folder`, whose runs go through `runner`: the call before it into the
  // same folder, if still running, is superseded.
  std::shared_ptr<PreviewCall> begin_call(FfmpegRunner& runner,
                                          const std::filesystem::path& folder);

  // Stops the call into `folder` still running, as a newer call would; false when none runs.
  bool cancel_call(const std::filesystem::path& folder);

  // The gate of `folder` (the one its calls hold); the folder's entry stays while it is kept.
  std::shared_ptr<AsyncMutex> gate(const std::filesystem::path& folder);

  // The number of folders in the table: those that a call or a gate still holds.
  std::size_t folder_count() const;

 private:
  struct Table;
  struct Folder;
  std::shared_ptr<Folder> folder_of(const std::filesystem::path& folder);

  std::shared_ptr<Table> table_;
};

}  // namespace qdrc
