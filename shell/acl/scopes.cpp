/*
 * Holds the URL, path or program of a passed invoke against the scopes that came with it.
 * entries_of gathers one list from the scope records as pointers, and text_field reads an entry's
 * field without copying it. Each check goes through the deny entries first, so a deny match wins
 * over an allow entry, and it refuses when no allow entry admits the call. Records that are not
 * objects, or whose list is not an array, contribute no entries.
 */
#include "shell/acl/scopes.hpp"

#include <cctype>

#include "shell/acl/wildcard.hpp"

namespace qdrc::shell::acl {
namespace {

using nlohmann::json;

// The entries of one list ("allow" or "deny") of each scope record, in order.
std::vector<const json*> entries_of(const std::optional<json>& global,
                                    const std::vector<json>& command_scopes, const char* list) {
  // The pointers lead into the caller's JSON, which must stay alive and unchanged while the result
  // is in use.
  std::vector<const json*> out;
  const auto add = [&](const json& scope) {
    if (!scope.is_object()) return;
    const auto it = scope.find(list);
    if (it == scope.end() || !it->is_array()) return;
    for (const json& entry : *it) out.push_back(&entry);
  };
  if (global) add(*global);
  for (const json& scope : command_scopes) add(scope);
  return out;
}

std::optional<std::string_view> text_field(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// A URL fit to be matched: no white space or control characters (a URL never holds them, and
// the desktop's handler must receive exactly what was checked), its scheme lower-cased.
std::optional<std::string> normalised_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string out(url);
  const std::size_t colon = out.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(out[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out[i] = static_cast<char>(std::tolower(c));
  }
  return out;
}

bool url_listed(const std::vector<const json*>& entries, std::string_view url) {
  for (const json* entry : entries) {
    if (auto pattern = text_field(*entry, "url");
        pattern && wildcard_matches(*pattern, url, Wildcards::Star)) {
      return true;
    }
  }
  return false;
}

bool args_admitted(const json& rule, const std::vector<std::string>& args) {
  if (rule.is_boolean()) return rule.get<bool>() || args.empty();
  // The length test comes first so that rule[i] stays in range; an empty array thus admits only an
  // empty list, as false does.
  if (!rule.is_array() || rule.size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!rule[i].is_string() || rule[i].get_ref<const std::string&>() != args[i]) return false;
  }
  return true;
}

}  // namespace

ScopeResult<void> check_open_url(const std::optional<json>& global_scope,
                                 const std::vector<json>& command_scopes, std::string_view url,
                                 std::optional<std::string_view> with) {
  const auto refused = [&] {
    std::string message = "Not allowed to open url " + std::string(url);
    if (with) message += " with " + std::string(*with);
    return ScopeRefusal{std::move(message)};
  };
  const auto normal = normalised_url(url);
  // Matching uses the normalised text, while the refusal quotes the URL as it was passed in.
  if (!normal) return refused();
  if (url_listed(entries_of(global_scope, command_scopes, "deny"), *normal)) return refused();
  if (!url_listed(entries_of(global_scope, command_scopes, "allow"), *normal)) return refused();
  return {};
}

ScopeResult<void> check_open_path(const std::vector<json>& command_scopes, std::string_view path,
                                  const JobOutputQuery& is_job_output) {
  const ScopeRefusal refused{"Not allowed to open path " + std::string(path)};
  // An empty path would otherwise equal an entry {"path": ""}.
  if (path.empty()) return refused;
  for (const json* entry : entries_of(std::nullopt, command_scopes, "deny")) {
    // A missing or non-text "path" gives an empty optional, which never equals `path`, so such an
    // entry blocks nothing.
    if (text_field(*entry, "path") == path) return refused;
  }
  for (const json* entry : entries_of(std::nullopt, command_scopes, "allow")) {
    const auto allowed = text_field(*entry, "path");
    if (!allowed) continue;
    // The variable is recognised in the entry, not in the requested path. Without a query
    // function, or when it answers no, the loop goes on to later entries that may still admit the
    // path.
    if (*allowed == kJobOutputVariable) {
      if (is_job_output && is_job_output(path)) return {};
    } else if (*allowed == path) {
      return {};
    }
  }
  return refused;
}

ScopeResult<AllowedProgram> check_execute(const std::vector<json>& command_scopes,
                                          std::string_view program, bool sidecar,
                                          const std::vector<std::string>& args) {
  const ScopeRefusal refused{"program not allowed on the configured shell scope: " +
                             std::string(program)};
  for (const json* entry : entries_of(std::nullopt, command_scopes, "deny")) {
    // Denial goes by name alone, whatever the sidecar flag or the arguments.
    if (text_field(*entry, "name") == program) return refused;
  }
  for (const json* entry : entries_of(std::nullopt, command_scopes, "allow")) {
    const auto name = text_field(*entry, "name");
    if (!name || *name != program) continue;
    const auto flag = entry->find("sidecar");
    // A missing or non-boolean flag counts as false. A mismatch moves on instead of refusing, so
    // one program may have several entries with different flags or argument rules.
    const bool entry_sidecar = flag != entry->end() && flag->is_boolean() && flag->get<bool>();
    if (entry_sidecar != sidecar) continue;
    const auto rule = entry->find("args");
    // An entry without "args" admits nothing, not even an empty list.
    if (rule == entry->end() || !args_admitted(*rule, args)) continue;
    return AllowedProgram{std::string(program), sidecar,
                          sidecar ? sidecar_file_name(program) : std::string(program)};
  }
  return refused;
}

std::string sidecar_file_name(std::string_view declared) {
  const std::size_t slash = declared.rfind('/');
  // A name without "/" is returned whole; one ending in "/" gives an empty text.
  return std::string(slash == std::string_view::npos ? declared : declared.substr(slash + 1));
}

}  // namespace qdrc::shell::acl
