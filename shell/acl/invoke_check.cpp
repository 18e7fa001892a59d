/*
 * Decides whether a page's invoke may go on, and packs the route, the split name and the scopes
 * that later stages need. check_invoke first settles the channel fetch and local bare names
 * without a lookup, then weighs denied grants before allowed ones. Both lists go through
 * grant_passes, which tests page context and labels. Each refusal has the same text, so the caller
 * can't tell an unknown command from a denied one.
 */
#include "shell/acl/invoke_check.hpp"

#include "shell/acl/wildcard.hpp"

namespace qdrc::shell::acl {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginName {
  std::string_view plugin;
  std::string_view command;
};

// "plugin:<plugin>|<command>" split at the first "|"; nothing when either part is empty.
std::optional<PluginName> split_plugin_name(std::string_view name) {
  // The returned views point into `name`, whose text must outlive them. For
  // "plugin:opener|open_url" the rest is "opener|open_url": bar is 6 and bar + 1 is 7 of 15, so
  // both parts are non-empty. A further "|" would stay in the command.
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (label_matches(pattern, label)) return true;
  }
  return false;
}

bool grant_passes(const CommandGrant& grant, const InvokeOrigin& origin) {
  if (grant.context.local != origin.local) return false;
  if (!grant.context.local && !label_matches(grant.context.remote_url_pattern, origin.url)) {
    return false;
  }
  // One label match of either kind is enough; a grant whose two pattern lists are both empty
  // passes for no origin.
  return any_matches(grant.webview_patterns, origin.webview_label) ||
         any_matches(grant.window_patterns, origin.window_label);
}

bool any_grant_passes(const std::vector<CommandGrant>& grants, const InvokeOrigin& origin) {
  for (const CommandGrant& grant : grants) {
    if (grant_passes(grant, origin)) return true;
  }
  return false;
}

InvokeRefusal refusal(std::string_view command) {
  return InvokeRefusal{not_allowed_message(command)};
}

}  // namespace

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

bool label_pattern_is_valid(std::string_view pattern) {
  return !pattern.empty();
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Without this guard an empty pattern would match an empty label, since wildcard_matches accepts
  // two empty texts.
  if (!label_pattern_is_valid(pattern)) return false;
  return wildcard_matches(pattern, label, Wildcards::StarAndQuestion);
}

InvokeDecision check_invoke(const CommandAccessTable& table, std::string_view command,
                            const InvokeOrigin& origin) {
  if (command == kChannelFetchCommand) {
    const auto name = split_plugin_name(command);
    return InvokePass{InvokeRoute::ChannelFetch,
                      std::string(name->plugin),
                      std::string(name->command),
                      {},
                      std::nullopt};
  }

  const bool plugin_command = command.starts_with(kPluginPrefix);
  if (!plugin_command && origin.local && !table.app_permissions) {
    return InvokePass{InvokeRoute::Application, {}, std::string(command), {}, std::nullopt};
  }

  // A bare name yields no split either, so only the prefix tells it apart from a malformed plugin
  // name.
  const auto name = split_plugin_name(command);
  if (plugin_command && !name) return refusal(command);

  if (auto denied = table.denied_commands.find(command); denied != table.denied_commands.end()) {
    // A denied entry refuses only the origins its grants cover; for others the search goes on to
    // the allowed commands.
    if (any_grant_passes(denied->second, origin)) return refusal(command);
  }
  const auto allowed = table.allowed_commands.find(command);
  if (allowed == table.allowed_commands.end()) return refusal(command);

  InvokePass pass;
  pass.route = plugin_command ? InvokeRoute::Plugin : InvokeRoute::Application;
  if (name) {
    pass.plugin = std::string(name->plugin);
    pass.command = std::string(name->command);
  } else {
    pass.command = std::string(command);
  }
  bool passed = false;
  // The loop runs past the first passing grant because each one may add a scope. A grant without a
  // scope id, or with an id the table lacks, still passes but adds nothing.
  for (const CommandGrant& grant : allowed->second) {
    if (!grant_passes(grant, origin)) continue;
    passed = true;
    if (!grant.scope_id) continue;
    if (auto scope = table.command_scopes.find(*grant.scope_id);
        scope != table.command_scopes.end()) {
      pass.command_scopes.push_back(scope->second.to_json());
    }
  }
  if (!passed) return refusal(command);
  if (name) {
    if (auto global = table.global_scopes.find(name->plugin); global != table.global_scopes.end()) {
      pass.global_scope = global->second.to_json();
    }
  }
  return pass;
}

}  // namespace qdrc::shell::acl
