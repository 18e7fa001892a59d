// Keeps preview generations that write into the same folder apart.
//
// The clip file names depend only on the segment kind and the extension, so two overlapping
// generations into one folder would overwrite each other's clips while FFmpeg still writes
// them. `preview_folder_gate` hands out one AsyncMutex per folder for the whole process; a
// generation holds it from its first clip run to its last.
#pragma once

#include <filesystem>
#include <memory>

#include "async_mutex.hpp"

namespace qdrc {

// The process-wide mutex of one previews folder (compared by its lexically normal form).
std::shared_ptr<AsyncMutex> preview_folder_gate(const std::filesystem::path& folder);

}  // namespace qdrc
