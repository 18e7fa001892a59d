/*
 * Fetches over HTTPS with libcurl, into a string or an open file descriptor, with bounds on size
 * and time. Both entry points fill a Transfer and pass it to perform, which checks the address,
 * sets up one handle and blocks until the transfer ends. While it runs, libcurl calls on_data and
 * on_progress with that same Transfer; on_data records there why it stopped. perform reads those
 * flags before libcurl's own result code to choose the message.
 */
#include "shell/updater/https.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace qdrc::updater {
namespace {

// libcurl's global set-up has to come before other use of the library; call_once also holds back
// threads that arrive while it is still running.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// What the callbacks learn while the transfer runs.
struct Transfer {
  std::uint64_t max_bytes = 0;
  // Stays at or below max_bytes: on_data tests a chunk before adding it, so the subtraction there
  // cannot wrap.
  std::uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  bool write_failed = false;
  int write_errno = 0;
  CURL* handle = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const DownloadEvents* events = nullptr;
  std::string* text = nullptr;  // fetch_text
  int fd = -1;                  // download_to_fd
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// Announces the start once; refuses a response announced larger than allowed.
bool begin(Transfer& t) {
  // on_data calls this for each chunk and perform once more at the end; later calls pass straight
  // through, so the started event fires at most once.
  if (t.started) return true;
  t.started = true;
  const auto length = announced_length(t.handle);
  if (length && *length > t.max_bytes) {
    t.too_large = true;
    return false;
  }
  if (t.events && t.events->started) t.events->started(length);
  return true;
}

bool write_all(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returning less than `size` makes libcurl end the transfer with a write error, which alone cannot
// tell a body that is too large from a failed write; the flags set here do. With a bound of 100
// and 90 received, a chunk of 10 is taken and one of 11 is refused whole.
std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!begin(t)) return 0;
  if (size > t.max_bytes - t.received) {
    t.too_large = true;
    return 0;
  }
  t.received += size;
  if (t.text) {
    t.text->append(data, size);
  } else if (!write_all(t.fd, data, size, t.write_errno)) {
    t.write_failed = true;
    return 0;
  }
  if (t.events && t.events->chunk) t.events->chunk(size);
  return size;
}

// libcurl calls this often while data flows and about once a second while none does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  if (t.started && t.events && t.events->tick) t.events->tick();
  // A nonzero value makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, so a cancel takes effect at
  // the next call, even while no data arrives.
  return t.cancel && t.cancel->load() ? 1 : 0;
}

std::string describe_failure(CURLcode code, const char* detail, const std::string& url) {
  const std::string why = detail[0] ? detail : curl_easy_strerror(code);
  switch (code) {
    // perform has already refused a first address that is not HTTPS, so this code is put down to a
    // redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "The update server redirected `" + url + "` to an address that is not HTTPS (" + why +
             ")";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return "The update server's certificate could not be verified for `" + url + "` (" + why +
             ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "The update server did not answer in time for `" + url + "` (" + why + ")";
    case CURLE_PARTIAL_FILE:
      return "The download of `" + url + "` was cut short (" + why + ")";
    case CURLE_TOO_MANY_REDIRECTS:
      return "The update server redirected `" + url + "` too many times";
    case CURLE_ABORTED_BY_CALLBACK:
      return "The download of `" + url + "` was cancelled";
    default:
      return "Fetching `" + url + "` failed (" + why + ")";
  }
}

Status perform(const std::string& url, Transfer& t, const TransportLimits& limits) {
  if (auto ok = require_https_url(url); !ok) return ok;
  ensure_curl();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return AppError::other("The HTTPS client could not be started");
  CURL* h = handle.get();
  t.handle = h;
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, limits.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
  // Less than one byte a second for the length of the stall time-out ends the transfer, reported
  // as CURLE_OPERATION_TIMEDOUT like the two time-outs above.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  // Lets libcurl refuse a size announced up front; on_data still counts what arrives, for a
  // response that announces none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  // Statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR, which keeps an error page out of
  // the caller's text or file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Worker threads: no signals for name-resolution time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, limits.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(h);
  const std::string limit_text = "The update download from `" + url +
                                 "` is larger than the limit of " + std::to_string(t.max_bytes) +
                                 " bytes";
  // The flags are tested before the code because libcurl reports either stop in on_data as a plain
  // write error, whose text would hide the cause.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return AppError::other(limit_text);
  if (t.write_failed) {
    return AppError::other("The download of `" + url + "` could not be saved: " +
                           std::error_code(t.write_errno, std::generic_category()).message());
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return AppError::other("The update server answered `" + url + "` with HTTP status " +
                           std::to_string(status));
  }
  if (code != CURLE_OK) return AppError::other(describe_failure(code, detail, url));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Codes such as 204 get past CURLOPT_FAILONERROR; only 200 is accepted as a full document.
  if (status != 200) {
    return AppError::other("The update server answered `" + url + "` with HTTP status " +
                           std::to_string(status));
  }
  if (!begin(t)) return AppError::other(limit_text);  // an empty body still starts and ends
  if (const auto length = announced_length(h); length && *length != t.received) {
    return AppError::other("The download of `" + url + "` was cut short");
  }
  // Reached only after the status and length checks; on failure this event does not come, and the
  // returned error is what tells the caller of the end.
  if (t.events && t.events->finished) t.events->finished();
  return {};
}

}  // namespace

Status require_https_url(std::string_view url) {
  const std::string text(url);
  auto refused = [&text] {
    return AppError::other("Updates are fetched only over HTTPS; the address `" + text +
                           "` was refused");
  };
  ensure_curl();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return refused();
  }
  char* scheme = nullptr;
  char* host = nullptr;
  // libcurl reads "https:///p.tar.gz" as the host "p.tar.gz"; the address itself must name one.
  const std::size_t authority = text.find("://");
  const bool names_host =
      authority != std::string::npos && authority + 3 < text.size() &&
      std::string_view("/\\?#").find(text[authority + 3]) == std::string_view::npos;
  const bool ok = names_host &&
                  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  std::string_view(scheme) == "https" && host[0] != '\0';
  // libcurl allocated both texts, so they are freed only after the comparison; curl_free accepts
  // the null left when an earlier test failed.
  curl_free(scheme);
  curl_free(host);
  return ok ? Status{} : refused();
}

Result<std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                               const TransportLimits& limits, const std::atomic<bool>* cancel) {
  std::string text;
  Transfer t;
  t.max_bytes = max_bytes;
  t.cancel = cancel;
  t.text = &text;
  // What arrived before a failure is dropped with `text`; the caller gets a whole body or an
  // error.
  if (auto ok = perform(url, t, limits); !ok) return std::move(ok).error();
  return text;
}

Status download_to_fd(const std::string& url, int fd, std::uint64_t max_bytes,
                      const TransportLimits& limits, const DownloadEvents& events,
                      const std::atomic<bool>* cancel) {
  Transfer t;
  t.max_bytes = max_bytes;
  t.cancel = cancel;
  t.events = &events;
  // Writing starts at the descriptor's current offset and the descriptor is left open; after a
  // failure the bytes already written stay in it.
  t.fd = fd;
  return perform(url, t, limits);
}

}  // namespace qdrc::updater
