// Keeps preview generations that write into the same folder apart.
//
// The clip file names depend only on the segment kind and the extension, so two overlapping
// generations into one folder would overwrite each other's clips while FFmpeg still writes
// them. `preview_folder_gate` hands out one AsyncMutex per folder for the whole process; a
// generation holds it from its first clip run to its last.
//
// AsyncMutex suspends the waiting coroutine instead of blocking a pool thread: its internal
// std::mutex guards only the holder flag and the waiter queue for one short step, and a waiter
// is resumed on its own executor when the holder unlocks. Waiters are served first come, first
// served. Safe to use from any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime.hpp"

namespace qdrc {

class AsyncMutex {
 public:
  // Unlocks on destruction (when it still owns the mutex).
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits (suspended) until the mutex is free and takes it. The mutex must outlive the guard.
  Task<Guard> lock();
  // Takes the mutex only when it is free at once.
  bool try_lock();
  // Hands the mutex to the first waiter, or frees it.
  void unlock();

 private:
  // A suspended lock() call; resume() posts its continuation to its own executor.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterOf;

  std::mutex state_mutex_;
  bool held_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

// The process-wide mutex of one previews folder (compared by its lexically normal form).
std::shared_ptr<AsyncMutex> preview_folder_gate(const std::filesystem::path& folder);

}  // namespace qdrc
