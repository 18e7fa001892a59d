// Keeps preview generations that write into the same folder apart.
//
// The clip file names depend only on the segment kind and the extension, so two overlapping
// generations into one folder would overwrite each other's clips while FFmpeg still writes
// them. `preview_folder_gate` hands out one AsyncMutex per folder for the whole process; a
// generation holds it from its first clip run to its last.
//
// AsyncMutex is a gate of one place (AsyncSemaphore): the waiting coroutine is suspended, not a
// pool thread, waiters are served first come, first served, and it is safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "async_semaphore.hpp"

namespace qdrc {

class AsyncMutex {
 public:
  // Unlocks on destruction (when it still owns the mutex).
  using Guard = AsyncSemaphore::Permit;

  // Waits (suspended) until the mutex is free and takes it. The mutex must outlive the guard.
  Task<Guard> lock() { return gate_.acquire(); }
  // Takes the mutex only when it is free at once.
  std::optional<Guard> try_lock() { return gate_.try_acquire(); }

 private:
  AsyncSemaphore gate_{1};
};

// The process-wide mutex of one previews folder (compared by its lexically normal form).
std::shared_ptr<AsyncMutex> preview_folder_gate(const std::filesystem::path& folder);

}  // namespace qdrc
