// The probes the queue's rows ask for: run a few at a time and remembered per file.
//
// A page that shows a long queue asks for one probe per row at once. Running them all side by
// side starts one ffprobe per row; here at most `concurrency` run per mount (the mount the file
// really lies on, file_calls.hpp) and the others wait suspended in arrival order, so rows on a
// share that does not answer never hold the probe of a local file. The file's stamp is read on
// its mount's file-call lane, never on a worker.
//
// A probe whose ffprobe was stopped but could not end (stuck in a read of a share that does not
// answer) leaves its file marked: until that ffprobe has ended, a new probe of the file fails
// at once with "An earlier probe of this file is still stuck: {its failure}" instead of starting
// one more ffprobe to pile up beside it. A successful answer is kept per file (path, size and
// modification time), so drawing the row again, reloading the page or another row of the same file
// answers without a run; a file that changed is probed again. Failures are not kept: the next call
// tries again. The store holds at most `capacity` files and forgets the least recently used first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async_semaphore.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

class MediaProbes {
 public:
  MediaProbes(std::size_t concurrency, std::size_t capacity);
  MediaProbes(const MediaProbes&) = delete;
  MediaProbes& operator=(const MediaProbes&) = delete;

  // serialize_media_info of `path` (already validated), from the store or from a run.
  Task<Result<std::string>> probe(FfmpegRunner& runner, std::string path);

  // How many probes run at once on one mount.
  std::size_t concurrency() const { return concurrency_; }
  std::size_t stored() const;

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Entry {
    Stamp stamp;
    std::string answer;
    std::uint64_t used = 0;
  };

  // What the file-call lane found: the file's stamp (none when it cannot be read) and the mount.
  struct Looked {
    std::optional<Stamp> stamp;
    std::string mount;
  };
  struct Stuck {
    AppError failure;
    std::function<bool()> still_running;
  };

  static std::optional<Stamp> stamp_of(const std::string& path);
  std::optional<std::string> lookup(const std::string& path, const Stamp& stamp);
  void store(const std::string& path, const Stamp& stamp, std::string answer);
  AsyncSemaphore& gate_of(const std::string& mount);
  std::optional<AppError> stuck_failure(const std::string& path);
  void note_stuck(const std::string& path, const AppError& failure,
                  std::function<bool()> still_running);

  const std::size_t concurrency_;
  const std::size_t capacity_;
  std::mutex gates_mutex_;
  std::map<std::string, std::unique_ptr<AsyncSemaphore>> gates_;  // per mount, never removed
  mutable std::mutex store_mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Stuck> stuck_;
  std::uint64_t clock_ = 0;
};

}  // namespace qdrc
