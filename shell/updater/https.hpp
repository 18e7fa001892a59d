// HTTPS transfers of the update feed and packages, through libcurl.
//
// Only https:// URLs are accepted, checked before any connection; redirects are followed only
// to https:// locations; the server's certificate chain and host name are always verified
// (against the system's trust store, or in test builds against the test-only CA file of
// `TransportLimits::ca_file`). Every transfer has a connect time limit, a total time limit, a
// stall limit and a byte limit.
//
// Blocking; call from a worker thread. Thread-safe: each call uses its own handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc::updater {

struct TransportLimits {
  std::chrono::seconds connect_timeout{20};
  std::chrono::seconds total_timeout{1800};  // a package download
  std::chrono::seconds feed_timeout{60};     // the feed: a check must not hang the page's banner
  // A transfer slower than one byte per second for this long is given up.
  std::chrono::seconds stall_timeout{60};
  // Empty: the system's trust store. Otherwise the only CA file trusted (test builds only).
  std::string ca_file;
  std::string user_agent = "Quillbrook-DRC-updater";
};

// Progress of one download, called on the downloading thread in this order: `started` once
// (with the announced size when the server gave one), `chunk` per piece received (its size),
// `finished` once after the last byte arrived. `tick` comes between them, often while data
// flows and about once a second while none does (a stalled transfer), so that a listener that
// gathers chunks can pass on what it holds. Empty functions are skipped.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
  std::function<void()> tick;
};

// Ok for an absolute https:// URL with a host (written out: "https:///p" names none); else
// "Updates are fetched only over HTTPS; the address `{url}` was refused".
Status require_https_url(std::string_view url);

// GETs a document of at most `max_bytes` bytes into memory. `cancel` (may be null) aborts
// the transfer when it becomes true.
Result<std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                               const TransportLimits& limits,
                               const std::atomic<bool>* cancel = nullptr);

// GETs `url` into the open file `fd` (written from its current offset). A response larger
// than `max_bytes`, announced or actually sent, fails; so does a response shorter than its
// announced length, and a write to the file that fails (with the system's reason: "No space
// left on device").
Status download_to_fd(const std::string& url, int fd, std::uint64_t max_bytes,
                      const TransportLimits& limits, const DownloadEvents& events,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace qdrc::updater
