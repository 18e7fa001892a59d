/*
 * Answers media probes from a store kept per file, or by running the probe under a limit per
 * mount. A request first gets the file's stamp and mount, then tries the store and the stuck
 * marks, waits for a permit of its mount's gate, tries both again and only then runs. The store,
 * the stuck marks and the use clock share one mutex and the gates have another; the helpers that
 * touch them lock for themselves, so no mutex is held while the coroutine is suspended.
 */
#include "commands/media_probes.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "media/file_calls.hpp"
#include "media/probe.hpp"

namespace qdrc {

// Both limits are raised to at least 1: with a capacity of 0, store would look for an oldest entry
// in an empty map and erase its end.
MediaProbes::MediaProbes(std::size_t concurrency, std::size_t capacity)
    : concurrency_(std::max<std::size_t>(concurrency, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t MediaProbes::stored() const {
  std::lock_guard lock(store_mutex_);
  return entries_.size();
}

std::optional<MediaProbes::Stamp> MediaProbes::stamp_of(const std::string& path) {
  std::error_code ec;
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  stamp.mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

std::optional<std::string> MediaProbes::lookup(const std::string& path, const Stamp& stamp) {
  std::lock_guard lock(store_mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  it->second.used = ++clock_;
  return it->second.answer;
}

void MediaProbes::store(const std::string& path, const Stamp& stamp, std::string answer) {
  std::lock_guard lock(store_mutex_);
  // Only a new path at full capacity evicts; a known path is overwritten in place. With capacity
  // 2, storing a and b gives them used 1 and 2, a lookup of a raises it to 3, and storing c then
  // drops b.
  if (entries_.size() >= capacity_ && !entries_.contains(path)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](auto& a, auto& b) { return a.second.used < b.second.used; });
    entries_.erase(oldest);
  }
  entries_[path] = Entry{stamp, std::move(answer), ++clock_};
}

AsyncSemaphore& MediaProbes::gate_of(const std::string& mount) {
  std::lock_guard lock(gates_mutex_);
  auto& gate = gates_[mount];
  if (!gate) gate = std::make_unique<AsyncSemaphore>(concurrency_);
  return *gate;
}

std::optional<AppError> MediaProbes::stuck_failure(const std::string& path) {
  std::lock_guard lock(store_mutex_);
  auto it = stuck_.find(path);
  if (it == stuck_.end()) return std::nullopt;
  // Runs under store_mutex_, which is not recursive, so still_running must not call back into this
  // object's store. A mark is cleared here, on the next probe of its path.
  if (!it->second.still_running()) {
    stuck_.erase(it);
    return std::nullopt;
  }
  return AppError::ffmpeg("An earlier probe of this file is still stuck: " +
                          it->second.failure.payload());
}

void MediaProbes::note_stuck(const std::string& path, const AppError& failure,
                             std::function<bool()> still_running) {
  std::lock_guard lock(store_mutex_);
  stuck_.insert_or_assign(path, Stuck{failure, std::move(still_running)});
}

Task<Result<std::string>> MediaProbes::probe(FfmpegRunner& runner, std::string path) {
  // A file that cannot be read for its stamp is probed without the store, so its error text
  // stays the probe's own.
  std::function<Result<Looked>(const std::string&)> look = [path](const std::string& mount) {
    return Result<Looked>(Looked{stamp_of(path), mount});
  };
  auto looked = co_await run_file_call(path, std::move(look));
  if (!looked) co_return std::move(looked).error();
  const std::optional<Stamp> stamp = looked->stamp;
  if (stamp) {
    if (auto hit = lookup(path, *stamp)) co_return std::move(*hit);
  }
  if (auto stuck = stuck_failure(path)) co_return std::move(*stuck);
  auto permit = co_await gate_of(looked->mount).acquire();
  // Another row of the same file may have filled the store, or got stuck, while this one waited.
  if (stamp) {
    if (auto hit = lookup(path, *stamp)) co_return std::move(*hit);
  }
  if (auto stuck = stuck_failure(path)) co_return std::move(*stuck);
  // Stays an empty function unless the runner calls the hook, so the test after a failure tells a
  // stuck ffprobe from one that ended.
  auto left_running = std::make_shared<std::function<bool()>>();
  RunOptions options;
  options.on_left_running = [left_running](std::function<bool()> still_running) {
    *left_running = std::move(still_running);
  };
  auto media = co_await probe_media(runner, path, std::move(options));
  permit.release();
  if (!media) {
    if (*left_running) note_stuck(path, media.error(), *left_running);
    co_return media.error();
  }
  auto answer = serialize_media_info(*media);
  // The stamp was read before the run, so if the file changes meanwhile, the answer is filed under
  // the old stamp and the next lookup misses.
  if (stamp) store(path, *stamp, answer);
  co_return answer;
}

}  // namespace qdrc
