// The start page's files decompressed ahead of their requests.
//
// The first request for the page's script meets a cold decoder (its code, its dictionary and a
// fresh window to fault in) on the main thread, which also serves the requests behind it; on a
// slow machine that is tens of milliseconds of the first screen. The window's web process takes
// far longer than that to start and ask, so the files are decompressed on a thread of their own
// as soon as the scheme is registered, and the first request for each takes them over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/assets/embedded_assets.hpp"

namespace qdrc::shell {

// The page with this key and the files it names (its script, style sheet and images), the page
// first: every key of the set that its text names as an attribute value.
std::vector<std::string> start_page_keys(const EmbeddedAssetSet& set, std::string_view page_key);

class AssetPrefetch {
 public:
  // Starts decompressing `keys` of `set`, in this order, on a thread of its own.
  AssetPrefetch(EmbeddedAssetSet set, std::vector<std::string> keys);
  ~AssetPrefetch();
  AssetPrefetch(const AssetPrefetch&) = delete;
  AssetPrefetch& operator=(const AssetPrefetch&) = delete;

  // The decompressed bytes of `key` the first time it is asked for, waiting while they are being
  // decompressed; nothing for a key that was not prefetched, did not decode or was taken already
  // (the caller then reads the set itself, so nothing is kept after the page has loaded).
  std::optional<std::vector<std::uint8_t>> take(std::string_view key);

 private:
  void run();

  EmbeddedAssetSet set_;
  std::vector<std::string> keys_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> ready_;
  std::set<std::string, std::less<>> pending_;  // prefetched keys not yet decompressed
  std::thread thread_;
};

}  // namespace qdrc::shell
