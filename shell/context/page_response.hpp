// The content security policy of the pages the shell serves, and the answer to a request of the
// page's own origin with that policy attached to HTML answers only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets/asset_request.hpp"
#include "shell/context/app_context.hpp"

namespace qdrc::shell {

// Nonces of the scripts and styles the shell itself places in a page (each the bare nonce value,
// without "'nonce-" and "'"). Empty when the shell injects only user scripts, which the page's
// policy does not govern.
struct CspAdditions {
  std::span<const std::string> script_nonces;
  std::span<const std::string> style_nonces;
};

// The policy of one HTML page: the configured policy with, in script-src, the shell's script
// nonces, the global script hashes and the page's inline-script hashes appended in this order,
// and in style-src the style nonces — unless style-src allows 'unsafe-inline', which a nonce
// would switch off (inline styles of the page would stop working). Other directives unchanged.
std::string page_csp(const AppContext& context, std::string_view page_key,
                     const CspAdditions& additions = {});

struct PageResponse {
  FoundAsset asset;
  std::string_view media_type;     // without parameters
  bool text = false;               // UTF-8 text: the shell may add "charset=utf-8"
  std::optional<std::string> csp;  // the Content-Security-Policy value, HTML answers only
};

// resolve_asset_request over the context's assets (read through `read` when it is given), then
// the media type and, for HTML, the policy.
Result<PageResponse> answer_page_request(const AppContext& context, std::string_view path,
                                         const CspAdditions& additions = {},
                                         const AssetReader& read = {});

}  // namespace qdrc::shell
