/*
 * Turns the main window's capability, a list of permission identifiers with optional scopes, into
 * the table of allowed and denied invoke names. Each entry is expanded through the catalogue, sets
 * followed recursively, and the resulting commands are filed under "plugin:name|command" with a
 * grant that carries the window patterns and the scope id. Scopes take two roads: one given by the
 * capability is stored under its id, one found on a command-less permission is merged into its
 * plugin's global scope. The first error ends the build without a table.
 */
#include <set>

#include "shell/acl/invoke_check.hpp"
#include "shell/acl/permissions.hpp"
#include "shell/acl/scopes.hpp"

namespace qdrc::shell::acl {
namespace {

// What one identifier expands to, sets followed to their members.
struct Expansion {
  std::vector<std::pair<std::string, std::string>> allowed;  // (manifest, command)
  std::vector<std::pair<std::string, std::string>> denied;
  // The pointers lead into the catalogue, which must stay unchanged until the scopes have been
  // merged.
  std::vector<std::pair<std::string, const ScopeRecord*>> global_scopes;  // (manifest, scope)
};

// Cuts at the last colon, since a manifest name may hold one itself: "core:window:allow-close"
// gives "core:window".
std::string manifest_of(std::string_view identifier) {
  return std::string(identifier.substr(0, identifier.rfind(':')));
}

// The plugin name the shell's invoke names carry: "core:window" -> "window", "opener" -> "opener".
std::string plugin_of(std::string_view manifest) {
  constexpr std::string_view kCore = "core:";
  return std::string(manifest.starts_with(kCore) ? manifest.substr(kCore.size()) : manifest);
}

// Depth-first walk that appends to `out`. `visiting` holds the sets on the current path, not all
// those seen, so a permission reached through two different sets is fine and a set that leads back
// to itself is an error. After an error `out` is partly filled and must be dropped.
Status expand(const PermissionCatalogue& catalogue, const std::string& identifier,
              std::set<std::string>& visiting, Expansion& out) {
  const Permission* permission = catalogue.find_identifier(identifier);
  if (permission == nullptr) return AppError::other("unknown permission " + identifier);
  if (!visiting.insert(identifier).second) {
    return AppError::other("permission set " + identifier + " contains itself");
  }
  const std::string manifest = manifest_of(identifier);
  for (const std::string& command : permission->allow_commands)
    out.allowed.emplace_back(manifest, command);
  for (const std::string& command : permission->deny_commands)
    out.denied.emplace_back(manifest, command);
  // A scope on a permission without commands is the plugin's global scope.
  if (permission->scope && permission->allow_commands.empty() &&
      permission->deny_commands.empty()) {
    out.global_scopes.emplace_back(manifest, &*permission->scope);
  }
  // In "core:default" the member "core:app:default" is found as it stands; in "core:app:default"
  // the member "allow-name" has no colon and becomes "core:app:allow-name".
  for (const std::string& member : permission->members) {
    // A member is a full identifier when it names another manifest, else local to this one.
    const std::string full =
        catalogue.find_identifier(member) != nullptr && member.find(':') != std::string::npos
            ? member
            : manifest + ":" + member;
    if (Status status = expand(catalogue, full, visiting, out); !status) return status;
  }
  visiting.erase(identifier);
  return {};
}

// Files `grant` under an invoke name, creating the list on first use. Two permissions may name one
// command: "dialog:default" and "dialog:allow-ask" both lead to "plugin:dialog|message" and share
// one grant.
void add_grant(std::map<std::string, std::vector<CommandGrant>, std::less<>>& commands,
               const std::string& name, const CommandGrant& grant) {
  std::vector<CommandGrant>& grants = commands[name];
  // One capability gives one grant per command; a second mention only adds its scope.
  for (CommandGrant& existing : grants) {
    if (existing.context == grant.context && existing.window_patterns == grant.window_patterns &&
        existing.webview_patterns == grant.webview_patterns) {
      if (!existing.scope_id) existing.scope_id = grant.scope_id;
      return;
    }
  }
  grants.push_back(grant);
}

void merge_scope(ScopeRecord& into, const ScopeRecord& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

Capability main_capability() {
  ScopeRecord sidecars;
  for (const char* name : {"binaries/ffmpeg", "binaries/ffprobe"}) {
    sidecars.allow.push_back(nlohmann::json{{"name", name}, {"sidecar", true}, {"args", true}});
  }
  ScopeRecord job_outputs;
  job_outputs.allow.push_back(nlohmann::json{{"path", std::string(kJobOutputVariable)}});

  Capability capability;
  capability.identifier = "main-capability";
  capability.local = true;
  capability.windows = {"main"};
  // "opener:default" leaves out open_path, hence the separate entry with its own scope. Of the
  // shell plugin just execute and kill are named, so open, spawn and stdin_write get no grant.
  capability.permissions = {
      {"core:default", std::nullopt, std::nullopt},
      {"dialog:default", std::nullopt, std::nullopt},
      {"opener:default", std::nullopt, std::nullopt},
      {"opener:allow-open-path", kOpenPathScopeId, std::move(job_outputs)},
      {"updater:default", std::nullopt, std::nullopt},
      {"process:allow-restart", std::nullopt, std::nullopt},
      {"shell:allow-execute", kShellExecuteScopeId, std::move(sidecars)},
      {"shell:allow-kill", std::nullopt, std::nullopt},
  };
  return capability;
}

Result<CommandAccessTable> resolve_capability(const PermissionCatalogue& catalogue,
                                              const Capability& capability) {
  for (const std::string& pattern : capability.windows) {
    if (!label_pattern_is_valid(pattern)) {
      return AppError::other("invalid window pattern '" + pattern + "' in " +
                             capability.identifier);
    }
  }
  CommandAccessTable table;
  for (const CapabilityPermission& entry : capability.permissions) {
    Expansion expansion;
    // Fresh for each entry, so entries may overlap without being taken for a cycle.
    std::set<std::string> visiting;
    if (Status status = expand(catalogue, entry.identifier, visiting, expansion); !status) {
      return std::move(status).error();
    }
    CommandGrant grant{GrantContext{capability.local, {}}, capability.windows, {}, std::nullopt};
    if (entry.scope) {
      if (!entry.scope_id) {
        return AppError::other("scope of " + entry.identifier + " has no id");
      }
      // Has to be set before the loops below, because add_grant stores copies of the grant.
      grant.scope_id = entry.scope_id;
      table.command_scopes[*entry.scope_id] = *entry.scope;
    }
    for (const auto& [manifest, command] : expansion.allowed) {
      add_grant(table.allowed_commands, "plugin:" + plugin_of(manifest) + "|" + command, grant);
    }
    for (const auto& [manifest, command] : expansion.denied) {
      add_grant(table.denied_commands, "plugin:" + plugin_of(manifest) + "|" + command, grant);
    }
    // For "opener:default" this merges the four URL patterns of "allow-default-urls" under
    // "opener", while its two commands went into the allowed list above.
    for (const auto& [manifest, scope] : expansion.global_scopes) {
      merge_scope(table.global_scopes[plugin_of(manifest)], *scope);
    }
  }
  table.app_permissions = false;
  return table;
}

// The table holds copies of the catalogue's scopes, not pointers to them, so the authority can be
// moved as a whole.
Result<PermissionAuthority> build_permission_authority() {
  PermissionAuthority authority;
  authority.catalogue = default_catalogue();
  auto table = resolve_capability(authority.catalogue, main_capability());
  if (!table) return std::move(table).error();
  authority.table = std::move(*table);
  return authority;
}

}  // namespace qdrc::shell::acl
