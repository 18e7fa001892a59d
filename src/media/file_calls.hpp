// Blocking file-system calls on user paths (stat, access, statfs of files the user named), run
// off the async pool.
//
// A call on a network share whose server went away can block for as long as the share is gone.
// Run on a pool worker, a few such calls would take every worker and stop every command; run
// under a lock, they would stop whatever needs the lock. So each call runs on a thread of its
// own lane, and the task that asked waits suspended. Lanes are per mount (the mount that holds
// the path's text, from the mount table, which is read without touching any share): at most
// kFileCallsPerMount calls of one mount run at once and the rest wait their turn in order, so a
// stalled share holds its own lane only and a local file is checked at once.
//
// Threads are made when a lane has work and end when it has none; a thread stuck in a call
// ends when the call returns. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "error.hpp"
#include "runtime.hpp"

namespace qdrc {

inline constexpr int kFileCallsPerMount = 4;

namespace detail {

// Tells the waiting task that its call has finished. Shared by the task and the lane thread.
class FileCallDone {
 public:
  static std::shared_ptr<FileCallDone> make();
  ~FileCallDone();
  FileCallDone(const FileCallDone&) = delete;
  FileCallDone& operator=(const FileCallDone&) = delete;

  bool valid() const { return fd_ >= 0; }
  void signal();
  // Suspends until signal(); false when the wait itself failed (cancelled).
  Task<bool> wait();

  std::mutex mutex;  // guards the caller's result between the lane thread and the task

 private:
  explicit FileCallDone(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Queues `job` on the lane of the mount that holds `path` (an absolute path; any other text
// goes to the lane of "/").
void submit_file_call(std::string_view path, std::function<void()> job);

// The mount point whose lane `path` uses, from the text of a mount table (exposed for tests).
std::string file_call_lane(std::string_view mountinfo, std::string_view path);

}  // namespace detail

// Runs `call` on the lane of `path` and answers its result. R is a Result<T> or Status; a wait
// that is cancelled answers an Io error.
template <class R>
Task<R> run_file_call(std::string path, std::function<R()> call) {
  auto done = detail::FileCallDone::make();
  if (!done->valid()) co_return call();  // no descriptor to be had: run it here
  auto result = std::make_shared<std::optional<R>>();
  detail::submit_file_call(path, [call = std::move(call), result, done] {
    R value = call();
    {
      std::lock_guard lock(done->mutex);
      result->emplace(std::move(value));
    }
    done->signal();
  });
  const bool finished = co_await done->wait();
  std::lock_guard lock(done->mutex);
  if (!finished || !result->has_value()) {
    co_return AppError::io(std::make_error_code(std::errc::operation_canceled));
  }
  co_return std::move(**result);
}

}  // namespace qdrc
