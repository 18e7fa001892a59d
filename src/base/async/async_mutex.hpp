// A mutex for coroutines: AsyncMutex is a gate of one place (AsyncSemaphore). The waiting
// coroutine is suspended, not a pool thread, waiters are served first come, first served, and it
// is safe from any thread.
#pragma once

#include <optional>

#include "base/async/async_semaphore.hpp"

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

}  // namespace qdrc
