/*
 * Builds a page's policy by splitting the configured one into directives, appending nonces and
 * hashes to script-src and style-src, and joining the list again in its old order.
 * answer_page_request resolves the path first and asks page_csp for a policy only when the asset
 * found is HTML, under that asset's key rather than the requested path. The directive list lives
 * for one call, and the context is only read.
 */
#include "shell/context/page_response.hpp"

#include <algorithm>
#include <vector>

namespace qdrc::shell {
namespace {

struct Directive {
  std::string name;
  std::string text;  // the whole directive, name included, trimmed
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Blank parts are dropped, so "default-src 'self'; img-src *;" gives two directives despite its
// last semicolon, and an empty policy gives none.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    const std::string_view part = trim(policy.substr(0, semicolon));
    if (!part.empty()) {
      // Without a space, find returns npos and the whole part becomes the name, as for
      // "upgrade-insecure-requests".
      out.push_back({std::string(part.substr(0, part.find(' '))), std::string(part)});
    }
    if (semicolon == std::string_view::npos) break;
    policy.remove_prefix(semicolon + 1);
  }
  return out;
}

// With no sources the list stays untouched, so an absent directive keeps falling back to
// default-src. Once created it replaces that fallback, which is why it starts with 'self'.
void append_sources(std::vector<Directive>& directives, std::string_view name,
                    const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), std::string(name) + " 'self'"});
    // push_back may have moved the elements, so the iterator has to be taken anew.
    it = directives.end() - 1;
  }
  for (const std::string& source : sources) it->text += " " + source;
}

}  // namespace

std::string page_csp(const AppContext& context, std::string_view page_key,
                     const CspAdditions& additions) {
  std::vector<Directive> directives = split_policy(context.config.security.csp);

  std::vector<std::string> script_sources;
  for (const std::string& nonce : additions.script_nonces) {
    script_sources.push_back("'nonce-" + nonce + "'");
  }
  if (context.assets) {
    // Hashes are appended as they stand, unlike the nonces, so they must already carry their
    // single quotes.
    for (std::string_view hash : context.assets->global_script_hashes) {
      script_sources.emplace_back(hash);
    }
    for (std::string_view hash : context.assets->inline_hashes_of(page_key)) {
      script_sources.emplace_back(hash);
    }
  }
  std::vector<std::string> style_sources;
  for (const std::string& nonce : additions.style_nonces) {
    style_sources.push_back("'nonce-" + nonce + "'");
  }
  // This precedes the style-src lookup because adding a directive can reallocate the list and
  // invalidate an iterator into it.
  append_sources(directives, "script-src", script_sources);
  // A nonce in a directive switches its 'unsafe-inline' off, which would stop every inline
  // style of the page; where inline styles are allowed anyway, the shell's need no nonce.
  const auto style = std::find_if(directives.begin(), directives.end(),
                                  [](const Directive& d) { return d.name == "style-src"; });
  if (style == directives.end() || style->text.find("'unsafe-inline'") == std::string::npos) {
    append_sources(directives, "style-src", style_sources);
  }

  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.text;
  }
  return policy;
}

Result<PageResponse> answer_page_request(const AppContext& context, std::string_view path,
                                         const CspAdditions& additions, const AssetReader& read) {
  if (!context.assets) return AppError::other("asset not found: " + std::string(path));
  auto found =
      read ? resolve_asset_request(path, read) : resolve_asset_request(*context.assets, path);
  if (!found) return std::move(found).error();
  PageResponse response;
  response.media_type = media_type_of(found->kind);
  response.text = is_text_kind(found->kind);
  // The key is read here, before the asset is moved into the response.
  if (found->is_html()) response.csp = page_csp(context, found->key, additions);
  response.asset = std::move(*found);
  return response;
}

}  // namespace qdrc::shell
