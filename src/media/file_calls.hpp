// Blocking file-system calls on user paths (stat, access, open, unlink, readdir of files the user
// named), run off the async pool.
//
// A call on a network share whose server went away can block for as long as the share is gone.
// Run on a pool worker, a few such calls would take every worker and stop every command; run
// under a lock, they would stop whatever needs the lock. So each call runs on a thread of its
// own lane, and the task that asked waits suspended. Lanes are per mount: at most
// kFileCallsPerMount calls of one mount run at once and the rest wait their turn in order, so a
// stalled share holds its own lane only and a local file is checked at once.
//
// The mount is the one the path really leads to: its links are followed one component at a
// time, and each step (an lstat or a readlink) runs on the lane of the mount that holds the part
// already resolved, so a link on the local disk that leads to a share puts the share's calls on
// the share's lane, and resolving it never holds the local lane. Mount points come from the
// mount table, which is read without touching any share.
//
// A lane holds at most kFileCallsWaitingPerMount waiting calls: past that a call is refused at
// once ("The share at {mount} does not answer ..."), so a share that does not answer cannot
// gather threads and descriptors without bound. Calls never fall back to the caller's thread.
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
#include <vector>

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

inline constexpr int kFileCallsPerMount = 4;
inline constexpr std::size_t kFileCallsWaitingPerMount = 256;

namespace detail {

// Tells the waiting task that its call has finished. Shared by the task and the lane thread.
class FileCallDone {
 public:
  static std::shared_ptr<FileCallDone> make();
  FileCallDone(const FileCallDone&) = delete;
  FileCallDone& operator=(const FileCallDone&) = delete;

  bool valid() const { return fd_.valid(); }
  void signal();
  // Suspends until signal(); false when the wait itself failed (cancelled).
  Task<bool> wait();
  // The same, but gives up (false) once `stop` answers true; `stop` is asked a few times a
  // second.
  Task<bool> wait_unless(std::function<bool()> stop);

  std::mutex mutex;  // guards the caller's result between the lane thread and the task

 private:
  explicit FileCallDone(UniqueFd fd) : fd_(std::move(fd)) {}
  bool signalled() const;
  UniqueFd fd_;
};

// One call for a lane: `run` is given the mount point of the lane it runs on; `refuse` is
// called instead (on some thread) when the call cannot be taken.
struct FileCall {
  std::function<void(const std::string& mount)> run;
  std::function<void(AppError refusal)> refuse;
};

// Queues `call` on the lane of the mount that `path` (an absolute path; any other text goes to
// the lane of "/") leads to. Either `run` or `refuse` is called exactly once.
void submit_file_call(std::string_view path, FileCall call);

// The mount point that holds the path's text (links not followed), from the text of a mount
// table (exposed for tests).
std::string file_call_lane(std::string_view mountinfo, std::string_view path);

// The refusal of a call to a lane that is full.
AppError lane_full_error(const std::string& mount, std::size_t waiting);

}  // namespace detail

// Runs `call` on the lane of `path` and answers its result; the call is given the lane's mount
// point. R is a Result<T> or Status. A refused call answers the refusal, a wait that is
// cancelled an Io error. With `stop`, the wait also ends (Io error, operation cancelled) as soon
// as `stop` answers true; the call itself runs on to its end, unobserved.
template <class R>
Task<R> run_file_call(std::string path, std::function<R(const std::string& mount)> call,
                      std::function<bool()> stop = {}) {
  auto done = detail::FileCallDone::make();
  if (!done->valid()) {
    co_return AppError::io(std::make_error_code(std::errc::too_many_files_open));
  }
  auto result = std::make_shared<std::optional<R>>();
  detail::FileCall job;
  job.run = [call = std::move(call), result, done](const std::string& mount) {
    R value = call(mount);
    {
      std::lock_guard lock(done->mutex);
      result->emplace(std::move(value));
    }
    done->signal();
  };
  job.refuse = [result, done](AppError refusal) {
    {
      std::lock_guard lock(done->mutex);
      result->emplace(std::move(refusal));
    }
    done->signal();
  };
  detail::submit_file_call(path, std::move(job));
  bool finished = false;
  if (stop) {
    finished = co_await done->wait_unless(std::move(stop));
  } else {
    finished = co_await done->wait();
  }
  std::lock_guard lock(done->mutex);
  if (!finished || !result->has_value()) {
    co_return AppError::io(std::make_error_code(std::errc::operation_canceled));
  }
  co_return std::move(**result);
}

// The same for a call that does not need the mount point.
template <class R>
Task<R> run_file_call(std::string path, std::function<R()> call, std::function<bool()> stop = {}) {
  std::function<R(const std::string&)> with_mount = [call = std::move(call)](const std::string&) {
    return call();
  };
  co_return co_await run_file_call(std::move(path), std::move(with_mount), std::move(stop));
}

// checked_regular_files({path}) (paths.hpp) run on the path's lane: the path when it is an
// absolute path of a readable regular file, else nothing.
Task<std::vector<std::string>> checked_regular_file(std::string path);

}  // namespace qdrc
