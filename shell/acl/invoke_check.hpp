// The check the shell makes on every invoke from the page, before any command code runs.
//
// Pure function over the read-only table; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"
#include "shell/acl/permissions.hpp"

namespace qdrc::shell::acl {

// The shell's internal command through which a page fetches channel data. It passes without a
// table lookup.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__qdrc_channel__|fetch";

struct InvokeOrigin {
  std::string_view window_label;   // "main"
  std::string_view webview_label;  // usually the window's label
  bool local = true;               // the page came from app://localhost
  std::string_view url;            // the calling page's URL (used by remote grants only)
};

enum class InvokeRoute {
  Application,   // a bare name from a local page: hand it to the dispatcher
  Plugin,        // a plugin command that passed the table
  ChannelFetch,  // kChannelFetchCommand
};

struct InvokePass {
  InvokeRoute route = InvokeRoute::Application;
  std::string plugin;   // "opener" (Plugin and ChannelFetch only)
  std::string command;  // "open_url"; the whole name for Application
  // The ScopeRecords ({"allow":[...],"deny":[...]}) of the passing grants' scope ids, in grant
  // order, and the plugin's global ScopeRecord.
  std::vector<nlohmann::json> command_scopes;
  std::optional<nlohmann::json> global_scope;
};

struct InvokeRefusal {
  std::string message;  // "Command plugin:process|exit not allowed by ACL"
  friend bool operator==(const InvokeRefusal&, const InvokeRefusal&) = default;
};

using InvokeDecision = Expected<InvokePass, InvokeRefusal>;

// Decides one invoke:
//   - kChannelFetchCommand passes (ChannelFetch);
//   - "plugin:<p>|<c>": the denied commands first, then the allowed ones by exact name; a grant
//     passes when its context matches the origin and one of its webview patterns matches the
//     web view label or one of its window patterns the window label;
//   - a bare name from a local page passes as Application without a lookup (the table grants
//     the application no permissions); from a remote page it is looked up like a plugin name
//     and so refused.
// A refusal carries "Command {name} not allowed by ACL". A "plugin:" name without "|" or with
// an empty plugin or command is refused the same way.
InvokeDecision check_invoke(const CommandAccessTable& table, std::string_view command,
                            const InvokeOrigin& origin);

// "Command {name} not allowed by ACL"
std::string not_allowed_message(std::string_view command);
// "Command {name} not found": for a bare name the dispatcher does not know, or a granted plugin
// command the plugin does not provide.
std::string not_found_message(std::string_view command);

// Wildcard match of a window or web view label: "*" any run of characters, "?" one character,
// everything else literal. Fails to parse only on an empty pattern.
bool label_pattern_is_valid(std::string_view pattern);
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace qdrc::shell::acl
