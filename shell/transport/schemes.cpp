/*
 * Serves two custom URI schemes to the web view: "app" answers from the embedded assets in the
 * context, "asset" from files below a data folder, whole or by byte range. The register functions
 * hand WebKit a heap-allocated state with its deleter, and the request callbacks get that state
 * back as user data. A request passes the method check first, then the page lookup or
 * admitted_file decides what it may read. Answers leave through finish(), except a failed page
 * lookup, which ends the request with a GError. Range bytes held in memory count against one
 * shared budget.
 */
#include "shell/transport/schemes.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/assets/asset_prefetch.hpp"
#include "shell/context/asset_scope.hpp"
#include "shell/context/page_response.hpp"
#include "shell/transport/asset_protocol.hpp"

namespace qdrc::shell {

namespace {

// The page's own origin may read what the asset protocol answers (fetch for waveforms).
constexpr const char* kPageOrigin = "app://localhost";

// The response takes its own reference to `body`, so the caller still drops its own. `headers` is
// consumed and must not be used or freed after this call. `media_type` may be null for an answer
// without content.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, guint status,
            const char* media_type, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (media_type != nullptr) webkit_uri_scheme_response_set_content_type(response, media_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

SoupMessageHeaders* new_headers() {
  return soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
}

// Takes over `headers` through finish(), so callers add their own fields before the call.
void answer_empty(WebKitURISchemeRequest* request, guint status, SoupMessageHeaders* headers) {
  GInputStream* empty = g_memory_input_stream_new();
  soup_message_headers_replace(headers, "Content-Length", "0");
  finish(request, empty, 0, status, nullptr, headers);
  g_object_unref(empty);
}

// A malformed URL, a file that cannot be opened and one outside the scope get this same 403, so
// the status does not tell the page which it was. Without the allow-origin header the page's fetch
// would fail outright and not see the status.
void answer_forbidden(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = new_headers();
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
  answer_empty(request, 403, headers);
}

MethodAnswer method_answer(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method counts as a GET.
  return answer_for_method(method != nullptr ? method : "GET");
}

// Nothing either scheme serves can be created, changed or removed.
void answer_not_allowed(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = new_headers();
  soup_message_headers_replace(headers, "Allow", kAllowedMethods);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Allow");
  answer_empty(request, 405, headers);
}

// Finishes with `body` for a GET; for a HEAD with the same status and headers (Content-Length
// included) and no body.
void finish_for(MethodAnswer method, WebKitURISchemeRequest* request, GInputStream* body,
                gint64 length, guint status, const char* media_type, SoupMessageHeaders* headers) {
  if (method != MethodAnswer::HeadersOnly) {
    return finish(request, body, length, status, media_type, headers);
  }
  // The length passed to WebKit must match the empty stream, while the Content-Length header set
  // by the caller keeps the real size: a HEAD for 5000 bytes says 5000 and sends 0. `body` stays
  // the caller's to release in both branches.
  GInputStream* empty = g_memory_input_stream_new();
  finish(request, empty, 0, status, media_type, headers);
  g_object_unref(empty);
}

// ---- app:// ----------------------------------------------------------------------------------

// The page's origin: the context, and the start page's files decompressed ahead.
struct AppScheme {
  std::shared_ptr<const AppContext> context;
  // Stays null when the context has no assets. Declared after `context` so that it is destroyed
  // first, while the asset set it was built from is still held.
  std::unique_ptr<AssetPrefetch> prefetch;
};

void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto& scheme = *static_cast<AppScheme*>(user_data);
  const AppContext& context = *scheme.context;
  const MethodAnswer method = method_answer(request);
  if (method == MethodAnswer::NotAllowed) return answer_not_allowed(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Bytes prepared ahead are used when take() has them; otherwise the asset set is asked. The
  // lambda refers to locals, so it must not outlive this call.
  const AssetReader read = [&](std::string_view key) {
    if (scheme.prefetch) {
      if (auto bytes = scheme.prefetch->take(key)) return bytes;
    }
    return context.assets->get(key);
  };
  auto answer = answer_page_request(context, path != nullptr ? path : "", {}, read);
  if (!answer) {
    std::string text = app_error_message(answer.error());
    // WebKit copies the error, so this one is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  PageResponse page = std::move(answer).value();
  // An owned string, because the charset may be appended and the C calls need a terminated text:
  // "text/html" becomes "text/html; charset=utf-8" for a text page.
  std::string media_type(page.media_type);
  if (page.text) media_type += "; charset=utf-8";
  SoupMessageHeaders* headers = new_headers();
  if (page.csp) soup_message_headers_replace(headers, "Content-Security-Policy", page.csp->c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // WebKit treats even a same-origin fetch on a custom scheme as a CORS request.
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Content-Security-Policy");
  soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  // The bytes move into a heap vector that the GBytes points into and deletes with its last
  // reference, which spares another copy. The stream holds its own reference, so the two unrefs at
  // the end drop just the local ones.
  auto* bytes = new std::vector<std::uint8_t>(std::move(page.asset.bytes));
  GBytes* body_bytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, bytes);
  GInputStream* body = g_memory_input_stream_new_from_bytes(body_bytes);
  soup_message_headers_replace(headers, "Content-Length",
                               std::to_string(g_bytes_get_size(body_bytes)).c_str());
  finish_for(method, request, body, static_cast<gint64>(g_bytes_get_size(body_bytes)), 200,
             media_type.c_str(), headers);
  g_object_unref(body);
  g_bytes_unref(body_bytes);
}

// ---- asset:// --------------------------------------------------------------------------------

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads `length` bytes at `offset`; none on a short or failed read.
std::optional<std::string> read_part(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string data(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    // pread may return less than asked, so the loop goes on from what it has: for 100 bytes at
    // offset 500, a first read of 60 is followed by one for 40 at offset 560. An interrupted call
    // is repeated. A return of 0 means the file ended early, for instance because it shrank after
    // its size was taken.
    ssize_t n = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(n);
  }
  return data;
}

// A part's bytes and the budget they were taken from, given back when WebKit lets go of them.
struct HeldPart {
  std::string data;
  // Stays 0 until the budget has granted the bytes, so a part that took nothing gives nothing
  // back.
  std::uint64_t reserved = 0;
  std::shared_ptr<RangeBudget> budget;
  // Runs for a part on any path, so `budget` must be set as soon as the part is made.
  ~HeldPart() { budget->give_back(reserved); }
};

GInputStream* stream_of(std::unique_ptr<HeldPart> part) {
  // Ownership passes to the GBytes, whose free function deletes the whole part and so returns its
  // budget. The data pointer is taken from the part at its final address, since a short string
  // keeps its text inside the object and would move with it. An empty part goes the same way.
  HeldPart* owned = part.release();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data.data(), owned->data.size(), [](gpointer d) { delete static_cast<HeldPart*>(d); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

struct AssetScope {
  std::shared_ptr<const AppContext> app;
  AssetScopeDir data_dir;
  // One budget for all requests of the scheme. It is shared because a part still held by WebKit
  // may outlive this scope.
  std::shared_ptr<RangeBudget> ranges = std::make_shared<RangeBudget>(kMaxRangeBytesInFlight);
};

// The range could not be read now: a text the page can show, and when to ask again.
void answer_busy(WebKitURISchemeRequest* request, SoupMessageHeaders* headers,
                 std::uint64_t capacity) {
  const std::string text = ranges_in_flight_text(capacity);
  soup_message_headers_replace(headers, "Retry-After", "1");
  soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_replace(headers, "Content-Length", std::to_string(text.size()).c_str());
  // The stream can outlive this call, so it gets its own copy of the text and frees it with
  // g_free.
  GInputStream* body = g_memory_input_stream_new_from_data(
      g_strdup(text.c_str()), static_cast<gssize>(text.size()), g_free);
  finish(request, body, static_cast<gint64>(text.size()), 503, "text/plain; charset=utf-8",
         headers);
  g_object_unref(body);
}

// The file a request may read: its URL well formed, the file opened below the local data folder
// without following any link (so it cannot be swapped for one between a check and the open), a
// regular file, and its real path admitted by the configured scope.
std::optional<OpenedAsset> admitted_file(const AssetScope& scope, const char* uri) {
  auto requested = asset_url_path(uri != nullptr ? uri : "");
  auto data_dir = scope.data_dir();
  if (!requested || !data_dir) return std::nullopt;
  auto opened = open_below(*requested, *data_dir);
  if (!opened) return std::nullopt;
  std::error_code ec;
  // The file's path is a real one, so the folder is resolved as well before the two are compared.
  // With a data folder /data that links to /mnt/data, the file's path starts with /mnt/data. A
  // folder that cannot be resolved refuses the request.
  auto real_data_dir = std::filesystem::canonical(*data_dir, ec);
  if (ec || !asset_scope_admits(scope.app->config.security.asset_scope, real_data_dir,
                                opened->real_path())) {
    return std::nullopt;
  }
  return opened;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& scope = *static_cast<AssetScope*>(user_data);
  const MethodAnswer method = method_answer(request);
  if (method == MethodAnswer::NotAllowed) return answer_not_allowed(request);
  auto opened = admitted_file(scope, webkit_uri_scheme_request_get_uri(request));
  if (!opened) return answer_forbidden(request);
  const int fd = opened->fd();
  // The size is taken from the open descriptor and not from the path, so it belongs to the very
  // file that was admitted.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return answer_forbidden(request);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string media_type(asset_media_type(opened->real_path()));
  SoupMessageHeaders* headers = new_headers();
  soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);
  // Across origins a script can read these response headers only when they are named here.
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers",
                               "Content-Range, Accept-Ranges, Content-Length");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");

  const auto range_text = request_header(request, "Range");
  const auto if_range = request_header(request, "If-Range");
  // The result picks one of three answers: 416 for a range that cannot be met, 200 with the whole
  // file, or 206 with one part.
  RangeAnswer range = select_range(range_text, size, kMaxRangePart, if_range);
  if (range.kind == RangeKind::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range",
                                 ("bytes */" + std::to_string(size)).c_str());
    return answer_empty(request, 416, headers);
  }
  if (range.kind == RangeKind::Whole) {
    soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
    // The file streams from disk; the stream owns the descriptor.
    GInputStream* body = g_unix_input_stream_new(opened->release(), TRUE);
    // For a HEAD the file stream is not sent; dropping the reference below then closes the
    // descriptor.
    finish_for(method, request, body, static_cast<gint64>(size), 200, media_type.c_str(), headers);
    g_object_unref(body);
    return;
  }
  auto part = std::make_unique<HeldPart>();
  part->budget = scope.ranges;
  // A HEAD reads nothing and takes nothing from the budget, so it is answered even while the
  // budget is used up.
  if (method != MethodAnswer::HeadersOnly) {
    // The bytes are reserved before read_part allocates them, which keeps the memory held by parts
    // within the budget.
    if (!scope.ranges->take(range.range.length())) {
      return answer_busy(request, headers, scope.ranges->capacity());
    }
    // Set only after take() succeeded; earlier, the busy return would give back bytes that were
    // not taken.
    part->reserved = range.range.length();
    auto read = read_part(fd, range.range.first, range.range.length());
    if (!read) {
      // The headers have not been handed to a response yet, so they are released here;
      // answer_forbidden makes its own. The part's destructor returns the reservation.
      soup_message_headers_unref(headers);
      return answer_forbidden(request);
    }
    part->data = std::move(*read);
  }
  // Both ends are inclusive: first 100 and last 199 of 5000 bytes give "bytes 100-199/5000".
  std::string content_range = "bytes " + std::to_string(range.range.first) + "-" +
                              std::to_string(range.range.last) + "/" + std::to_string(size);
  soup_message_headers_replace(headers, "Content-Range", content_range.c_str());
  soup_message_headers_replace(headers, "Content-Length",
                               std::to_string(range.range.length()).c_str());
  // Read before the part is moved away. It is 0 for a HEAD, which is why the Content-Length header
  // above comes from the range.
  const auto length = static_cast<gint64>(part->data.size());
  GInputStream* body = stream_of(std::move(part));
  finish_for(method, request, body, length, 206, media_type.c_str(), headers);
  g_object_unref(body);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AppContext> app,
                         std::string_view start_page) {
  auto* data = new AppScheme{std::move(app), nullptr};
  if (data->context->assets) {
    const EmbeddedAssetSet& assets = *data->context->assets;
    // Made before the scheme is registered, so the first request already finds it.
    data->prefetch = std::make_unique<AssetPrefetch>(assets, start_page_keys(assets, start_page));
  }
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, data,
                                         [](gpointer d) { delete static_cast<AppScheme*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Not registered as local: WebKit gives local origins file-path separation, which makes the
  // page's own blob: URLs cross-origin to it, and preview clips play from such blob URLs.
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AppContext> app,
                           AssetScopeDir data_dir) {
  auto* data = new AssetScope{std::move(app), std::move(data_dir)};
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, data,
                                         [](gpointer d) { delete static_cast<AssetScope*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace qdrc::shell
