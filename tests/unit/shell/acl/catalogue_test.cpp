// The catalogue and the table resolved from the capability of window "main".
#include <gtest/gtest.h>

#include "shell/acl/permissions.hpp"

using namespace qdrc::shell::acl;

namespace {

// Built on the first call and then shared by reference, so the tests that ask for it read the same
// catalogue and table.
const PermissionAuthority& authority() {
  static const PermissionAuthority value = *build_permission_authority();
  return value;
}

// The plugin commands the window "main" may call: exactly these, nothing more.
const std::vector<std::pair<std::string, std::vector<std::string>>> kAllowed{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"execute", "kill"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

}  // namespace

// The names are compared as a vector, so their order counts too: "core" must come ahead of
// "core:app". The totals are not fatal, so after a changed count the list still shows which
// manifest came or went.
TEST(PermissionCatalogue, FifteenManifestsWith365Permissions) {
  const PermissionCatalogue& catalogue = authority().catalogue;
  EXPECT_EQ(catalogue.manifests.size(), 15u);
  EXPECT_EQ(catalogue.permission_count(), 365u);
  std::vector<std::string> names;
  for (const Manifest& m : catalogue.manifests) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources",
                                             "core:tray", "core:webview", "core:window", "dialog",
                                             "opener", "process", "shell", "updater"}));
}

TEST(PermissionCatalogue, ShapeOfTheManifests) {
  const PermissionCatalogue& catalogue = authority().catalogue;
  // The core manifest holds only its default set of the nine module sets.
  const Manifest* core = catalogue.find("core");
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->permissions.size(), 1u);
  EXPECT_EQ(core->permissions[0].members.size(), 9u);
  for (const Manifest& m : catalogue.manifests) {
    if (m.name == "core") continue;
    EXPECT_NE(m.find("default"), nullptr) << m.name;
    for (const Permission& p : m.permissions) {
      // Every allow- has its deny- twin, and the other way round.
      if (p.name.starts_with("allow-") && !p.allow_commands.empty()) {
        // substr(6) drops "allow-": "allow-kill" becomes "kill" and is looked up as "deny-kill". A
        // permission without commands is passed over, as opener:allow-default-urls is, since it
        // carries only a scope and has no command to deny.
        EXPECT_NE(m.find("deny-" + p.name.substr(6)), nullptr) << m.name << ":" << p.name;
      }
      if (p.name.starts_with("deny-")) {
        // There is no condition on commands here: each "deny-" name needs its twin, so
        // "deny-set-title" loses five characters and asks for "allow-set-title".
        EXPECT_NE(m.find("allow-" + p.name.substr(5)), nullptr) << m.name << ":" << p.name;
      }
    }
  }
  // The command is message, not confirm: a permission's name does not have to be the name of the
  // command it grants.
  EXPECT_EQ(catalogue.find_identifier("dialog:allow-confirm")->allow_commands,
            std::vector<std::string>{"message"});
  EXPECT_EQ(catalogue.find_identifier("shell:allow-kill")->allow_commands,
            std::vector<std::string>{"kill"});
  // The manifest's own name holds a colon here, so the identifier divides into "core:window" and
  // "deny-set-title", not at its first colon.
  EXPECT_EQ(catalogue.find_identifier("core:window:deny-set-title")->deny_commands,
            std::vector<std::string>{"set_title"});
  // This permission lets no command through by itself; it brings four scope entries, as many as
  // the opener's global scope holds in the Scopes test.
  const Permission* urls = catalogue.find_identifier("opener:allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allow_commands.empty());
  EXPECT_EQ(urls->scope->allow.size(), 4u);
  // A known manifest without that permission, and a name with no colon at all, both answer null.
  EXPECT_EQ(catalogue.find_identifier("core:nothing"), nullptr);
  EXPECT_EQ(catalogue.find_identifier("nothing"), nullptr);
}

// Compares the resolved table with kAllowed in both directions, so a missing command fails as much
// as one too many. Each entry of the list becomes a key such as plugin:shell|kill.
TEST(CommandAccessTable, ExactlyThe105AllowedNamesWithOneLocalGrantEach) {
  const CommandAccessTable& table = authority().table;
  std::vector<std::string> expected;
  for (const auto& [plugin, commands] : kAllowed) {
    for (const std::string& command : commands) {
      expected.push_back("plugin:" + plugin + "|" + command);
    }
  }
  // kAllowed is grouped by plugin and not fully sorted (shell_version follows version), while the
  // comparison at the end goes by position, so it needs the ascending order in which the table
  // must yield its keys.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 105u);

  std::vector<std::string> actual;
  for (const auto& [name, grants] : table.allowed_commands) {
    actual.push_back(name);
    // Fatal, since grants[0] would read past an empty list; it also rules out two grants for one
    // command.
    ASSERT_EQ(grants.size(), 1u) << name;
    const CommandGrant& grant = grants[0];
    EXPECT_TRUE(grant.context.local) << name;
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grant.webview_patterns.empty()) << name;
    // Two commands carry a scope of their own. The others must have none, open_url included: the
    // URL patterns sit in the opener's global scope instead.
    if (name == "plugin:shell|execute") {
      EXPECT_EQ(grant.scope_id, kShellExecuteScopeId);
    } else if (name == "plugin:opener|open_path") {
      EXPECT_EQ(grant.scope_id, kOpenPathScopeId);
    } else {
      EXPECT_FALSE(grant.scope_id.has_value()) << name;
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_FALSE(table.app_permissions);
}

// Scopes come in two kinds: those tied to a command, found by the id its grant carries, and those
// for a whole plugin, found by the plugin's name. They are compared as parsed JSON, so spacing and
// member order do not matter, but the order of the array entries does.
TEST(CommandAccessTable, Scopes) {
  const CommandAccessTable& table = authority().table;
  ASSERT_EQ(table.command_scopes.size(), 2u);
  EXPECT_EQ(table.command_scopes.at(kShellExecuteScopeId).to_json(),
            nlohmann::json::parse(R"({"allow":[
                {"name":"binaries/ffmpeg","sidecar":true,"args":true},
                {"name":"binaries/ffprobe","sidecar":true,"args":true}],"deny":[]})"));
  EXPECT_EQ(table.command_scopes.at(kOpenPathScopeId).to_json(),
            nlohmann::json::parse(R"({"allow":[{"path":"$JOB_OUTPUT"}],"deny":[]})"));
  ASSERT_EQ(table.global_scopes.size(), 1u);
  EXPECT_EQ(table.global_scopes.at("opener").to_json(),
            nlohmann::json::parse(R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},
                {"url":"http://*"},{"url":"https://*"}],"deny":[]})"));
}

// Each case starts from a fresh main_capability() and spoils one thing, so the refusal can be
// traced to that change.
TEST(ResolveCapability, RefusesUnknownIdentifiersSelfContainingSetsAndEmptyPatterns) {
  const PermissionCatalogue catalogue = default_catalogue();
  Capability unknown = main_capability();
  unknown.permissions.push_back({"shell:allow-everything", std::nullopt, std::nullopt});
  auto result = resolve_capability(catalogue, unknown);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(qdrc::app_error_message(result.error()), "unknown permission shell:allow-everything");

  PermissionCatalogue looping = catalogue;
  // The set "default" of "loop" lists itself as its member, so expanding it naively would never
  // end; resolving has to answer an error instead.
  looping.manifests.push_back(Manifest{"loop", {Permission{"default", {}, {}, {"default"}, {}}}});
  Capability loop = main_capability();
  loop.permissions = {{"loop:default", std::nullopt, std::nullopt}};
  EXPECT_FALSE(resolve_capability(looping, loop).ok());

  Capability empty_pattern = main_capability();
  empty_pattern.windows = {""};
  EXPECT_FALSE(resolve_capability(catalogue, empty_pattern).ok());
}

TEST(ResolveCapability, DefaultSetsThatTheCapabilityLeavesOutWouldAddTheirCommands) {
  // Guards the capability against a careless "…:default": these sets hold what must stay out.
  const PermissionCatalogue catalogue = default_catalogue();
  Capability wider = main_capability();
  wider.permissions.push_back({"process:default", std::nullopt, std::nullopt});
  wider.permissions.push_back({"shell:default", std::nullopt, std::nullopt});
  auto table = resolve_capability(catalogue, wider);
  ASSERT_TRUE(table.ok());
  EXPECT_TRUE(table->allowed_commands.contains("plugin:process|exit"));
  EXPECT_TRUE(table->allowed_commands.contains("plugin:shell|open"));
  // The 105 commands of the plain capability plus the two above: whatever else these default sets
  // hold was allowed already and adds no entry.
  EXPECT_EQ(table->allowed_commands.size(), 107u);
}
