/*
 * Picks out the files a page names and decompresses them on a worker thread. The constructor marks
 * the keys as pending before that thread starts; run() then takes them out of pending_ one by one
 * under mutex_, and take() waits for its key to leave pending_ before it hands over the bytes. The
 * two threads meet only in pending_ and ready_.
 */
#include "shell/assets/asset_prefetch.hpp"

#include <system_error>

namespace qdrc::shell {

std::vector<std::string> start_page_keys(const EmbeddedAssetSet& set, std::string_view page_key) {
  std::vector<std::string> keys;
  const auto page = set.get(page_key);
  if (!page) return keys;
  keys.emplace_back(page_key);
  const std::string_view text(reinterpret_cast<const char*>(page->data()), page->size());
  for (const auto& entry : set.assets.entries) {
    if (entry.key == page_key) continue;
    // Named as an attribute value: src="/assets/x.js", href="/assets/x.css", href="/mark.svg".
    for (const char quote : {'"', '\''}) {
      // The quotes belong to the search text so that a key does not match the tail of a longer
      // one: "/a.js" is not found in "/lib/a.js".
      const std::string named = quote + std::string(entry.key) + quote;
      if (text.find(named) != std::string_view::npos) {
        keys.emplace_back(entry.key);
        break;
      }
    }
  }
  return keys;
}

AssetPrefetch::AssetPrefetch(EmbeddedAssetSet set, std::vector<std::string> keys)
    : set_(set), keys_(std::move(keys)) {
  pending_.insert(keys_.begin(), keys_.end());
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    pending_.clear();  // no thread: every request reads the table itself
  }
}

AssetPrefetch::~AssetPrefetch() {
  if (thread_.joinable()) thread_.join();
}

void AssetPrefetch::run() {
  for (const auto& key : keys_) {
    // Decompressed before the lock is taken, so take() can hand out finished files meanwhile.
    auto bytes = set_.get(key);
    std::lock_guard lock(mutex_);
    // Erased even when decoding failed; otherwise take() would wait for this key forever.
    pending_.erase(key);
    if (bytes) ready_.emplace(key, std::move(*bytes));
    done_.notify_all();
  }
}

std::optional<std::vector<std::uint8_t>> AssetPrefetch::take(std::string_view key) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return !pending_.contains(key); });
  auto it = ready_.find(key);
  if (it == ready_.end()) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(it->second);
  ready_.erase(it);
  return bytes;
}

}  // namespace qdrc::shell
