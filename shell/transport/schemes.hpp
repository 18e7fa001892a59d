// The two custom URI schemes of the web view.
//
// "app": the page's own origin, answered from the embedded assets; HTML answers carry the
// content security policy. Registered secure, CORS-enabled and local, so local storage, the
// clipboard, fetch and Web Audio work as on a secure origin.
//
// "asset": the preview clips, asset://localhost/<percent-encoded absolute path>, served only for
// regular files below the local data folder's "previews", with byte ranges so that audio and
// video elements can seek. Everything else: 403 with an empty body. A range beyond
// kMaxRangeBytesInFlight of parts not yet taken by the web view: 503 with the reason as text.
//
// Both answer GET in full, HEAD with a GET's status and headers and no body, and every other
// method with 405 and "Allow: GET, HEAD".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/context/app_context.hpp"
#include "shell/transport/shell_runtime.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace qdrc::shell {

// The local data folder, resolved at each request (none: refuse all). The configured scope
// patterns ("$APPCACHE/previews/**") are read against it.
using AssetScopeDir = std::function<std::optional<std::filesystem::path>()>;

// Largest part of a file one ranged answer carries; the media element asks again for more.
inline constexpr std::uint64_t kMaxRangePart = 4u << 20;
// The bytes of ranged answers held at once (see RangeBudget): the preview's clips, all playing,
// need a few parts each.
inline constexpr std::uint64_t kMaxRangeBytesInFlight = 128u << 20;

// `start_page` (a key such as "/index.html") and the files it names are decompressed ahead.
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AppContext> app,
                         std::string_view start_page);
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AppContext> app,
                           AssetScopeDir data_dir);

}  // namespace qdrc::shell
