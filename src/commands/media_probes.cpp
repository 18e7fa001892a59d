#include "commands/media_probes.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "media/probe.hpp"

namespace qdrc {

MediaProbes::MediaProbes(std::size_t concurrency, std::size_t capacity)
    : gate_(concurrency), capacity_(std::max<std::size_t>(capacity, 1)) {}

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
  if (entries_.size() >= capacity_ && !entries_.contains(path)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](auto& a, auto& b) { return a.second.used < b.second.used; });
    entries_.erase(oldest);
  }
  entries_[path] = Entry{stamp, std::move(answer), ++clock_};
}

Task<Result<std::string>> MediaProbes::probe(FfmpegRunner& runner, std::string path) {
  // A file that cannot be read for its stamp is probed without the store, so its error text
  // stays the probe's own.
  const auto stamp = stamp_of(path);
  if (stamp) {
    if (auto hit = lookup(path, *stamp)) co_return std::move(*hit);
  }
  auto permit = co_await gate_.acquire();
  // Another row of the same file may have filled the store while this one waited.
  if (stamp) {
    if (auto hit = lookup(path, *stamp)) co_return std::move(*hit);
  }
  auto media = co_await probe_media(runner, path);
  permit.release();
  if (!media) co_return media.error();
  auto answer = serialize_media_info(*media);
  if (stamp) store(path, *stamp, answer);
  co_return answer;
}

}  // namespace qdrc
