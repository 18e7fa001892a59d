// The permission data of the shell: the catalogue of every permission each manifest offers, the
// capability of the window "main", and the resolved table the invoke check consults.
//
// All of it is built once by the context builder and read-only afterwards; any thread may read
// it without locking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"

namespace qdrc::shell::acl {

// allow and deny lists of JSON values whose form belongs to the plugin that reads them.
struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  // {"allow": [...], "deny": [...]}
  nlohmann::json to_json() const;
  friend bool operator==(const ScopeRecord&, const ScopeRecord&) = default;
};

// One permission of a manifest: commands it allows or denies, the permissions it bundles (a
// set, such as "default"), and an optional scope it carries.
struct Permission {
  std::string name;  // "allow-open-url", "default", ...
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<std::string> members;  // identifiers of a set ("allow-open-url", "core:app:default")
  std::optional<ScopeRecord> scope;
};

struct Manifest {
  std::string name;  // "core", "core:window", "opener", ...
  std::vector<Permission> permissions;

  const Permission* find(std::string_view permission) const;
};

struct PermissionCatalogue {
  std::vector<Manifest> manifests;

  const Manifest* find(std::string_view manifest) const;
  std::size_t permission_count() const;
  // "<manifest>:<permission>" -> the permission, or null.
  const Permission* find_identifier(std::string_view identifier) const;
};

// The shell's catalogue: fifteen manifests, 365 permissions.
PermissionCatalogue default_catalogue();

// Where a grant applies: the application's own pages, or remote pages whose URL matches.
struct GrantContext {
  bool local = true;
  std::string remote_url_pattern;  // only for remote grants
  friend bool operator==(const GrantContext&, const GrantContext&) = default;
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> window_patterns;   // wildcard patterns over the window label
  std::vector<std::string> webview_patterns;  // wildcard patterns over the web view label
  std::optional<std::uint64_t> scope_id;      // into CommandAccessTable::command_scopes
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;  // by plugin name
  bool app_permissions = false;  // the application declares no permissions for its commands
};

// The scope id of the shell plugin's execute (the two declared sidecars, any arguments).
inline constexpr std::uint64_t kShellExecuteScopeId = 1;
// The scope id of the opener's open_path (the output files of the queue's jobs).
inline constexpr std::uint64_t kOpenPathScopeId = 2;

// One entry of a capability: a permission identifier and, optionally, the scope it is given.
struct CapabilityPermission {
  std::string identifier;  // "shell:allow-execute"
  // A command scope given with the permission, under this id in the resolved table.
  std::optional<std::uint64_t> scope_id;
  std::optional<ScopeRecord> scope;
};

struct Capability {
  std::string identifier;  // "main-capability"
  bool local = true;
  std::vector<std::string> windows;  // window label patterns
  std::vector<CapabilityPermission> permissions;
};

// The one capability of the application: the eight identifiers for window "main", local only.
Capability main_capability();

// Resolves a capability against the catalogue into the table. Fails (AppError::other) on an
// identifier the catalogue does not know, a set that names itself, or an unparsable pattern.
Result<CommandAccessTable> resolve_capability(const PermissionCatalogue& catalogue,
                                              const Capability& capability);

// The catalogue and the resolved capability together, as the context carries them.
struct PermissionAuthority {
  PermissionCatalogue catalogue;
  CommandAccessTable table;
};

Result<PermissionAuthority> build_permission_authority();

}  // namespace qdrc::shell::acl
