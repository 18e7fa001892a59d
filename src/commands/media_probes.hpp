// The probes the queue's rows ask for: run a few at a time and remembered per file.
//
// A page that shows a long queue asks for one probe per row at once. Running them all side by
// side starts one ffprobe per row; here at most `concurrency` run and the others wait suspended
// in arrival order. A successful answer is kept per file (path, size and modification time), so
// drawing the row again, reloading the page or another row of the same file answers without a
// run; a file that changed is probed again. Failures are not kept: the next call tries again.
// The store holds at most `capacity` files and forgets the least recently used first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "async_semaphore.hpp"
#include "error.hpp"
#include "ffmpeg/runner.hpp"
#include "runtime.hpp"

namespace qdrc {

class MediaProbes {
 public:
  MediaProbes(std::size_t concurrency, std::size_t capacity);
  MediaProbes(const MediaProbes&) = delete;
  MediaProbes& operator=(const MediaProbes&) = delete;

  // serialize_media_info of `path` (already validated), from the store or from a run.
  Task<Result<std::string>> probe(FfmpegRunner& runner, std::string path);

  std::size_t concurrency() const { return gate_.limit(); }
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

  static std::optional<Stamp> stamp_of(const std::string& path);
  std::optional<std::string> lookup(const std::string& path, const Stamp& stamp);
  void store(const std::string& path, const Stamp& stamp, std::string answer);

  AsyncSemaphore gate_;
  const std::size_t capacity_;
  mutable std::mutex store_mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace qdrc
