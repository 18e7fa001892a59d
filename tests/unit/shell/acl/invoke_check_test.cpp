// The check on every invoke: passes with their scopes, refusals with their texts.
#include <gtest/gtest.h>

#include "shell/acl/invoke_check.hpp"

using namespace qdrc::shell::acl;

namespace {

// Builds the permission table on first use and keeps it in a function-local static, so the tests
// share one table and its initialisation runs once. The table is taken out of the build result by
// value and does not depend on that temporary staying alive.
const CommandAccessTable& table() {
  static const CommandAccessTable value = build_permission_authority()->table;
  return value;
}

// The fields are the window label, the webview label, whether the page is local, and the page's
// URL. Most tests here vary one or two of them from this origin to see which one a decision hangs
// on.
const InvokeOrigin kMain{"main", "main", true, "app://localhost/index.html"};

}  // namespace

// Each name must split at the bar into plugin and command, and must bring the scopes listed beside
// it. A command can have scopes of its own, a plugin-wide scope, both or neither: "open_path" has
// both, "open_url" only the plugin-wide one.
TEST(InvokeCheck, GrantedPluginCommandsPassWithTheirScopes) {
  const struct {
    std::string name;
    std::string plugin;
    std::string command;
    // The number of separate scope objects handed to the command, not the number of allow entries
    // inside them: "execute" has one object whose allow list holds several programs.
    std::size_t command_scopes;
    bool global_scope;
  } cases[] = {
      {"plugin:updater|check", "updater", "check", 0, false},
      {"plugin:updater|download_and_install", "updater", "download_and_install", 0, false},
      {"plugin:event|listen", "event", "listen", 0, false},
      {"plugin:dialog|open", "dialog", "open", 0, false},
      {"plugin:dialog|message", "dialog", "message", 0, false},
      {"plugin:process|restart", "process", "restart", 0, false},
      {"plugin:app|version", "app", "version", 0, false},
      {"plugin:shell|execute", "shell", "execute", 1, false},
      {"plugin:shell|kill", "shell", "kill", 0, false},
      {"plugin:opener|open_url", "opener", "open_url", 0, true},
      {"plugin:opener|reveal_item_in_dir", "opener", "reveal_item_in_dir", 0, true},
      {"plugin:opener|open_path", "opener", "open_path", 1, true},
      {"plugin:window|is_maximized", "window", "is_maximized", 0, false},
  };
  for (const auto& c : cases) {
    const InvokeDecision decision = check_invoke(table(), c.name, kMain);
    // A fatal assertion, because the lines below dereference the decision, which holds a pass only
    // when the check succeeded.
    ASSERT_TRUE(decision.ok()) << c.name;
    EXPECT_EQ(decision->route, InvokeRoute::Plugin) << c.name;
    EXPECT_EQ(decision->plugin, c.plugin);
    EXPECT_EQ(decision->command, c.command);
    EXPECT_EQ(decision->command_scopes.size(), c.command_scopes) << c.name;
    EXPECT_EQ(decision->global_scope.has_value(), c.global_scope) << c.name;
  }
  const InvokeDecision execute = check_invoke(table(), "plugin:shell|execute", kMain);
  // Reads by position, so the order of the allow entries in the scope matters: ffprobe must stay
  // the second one.
  EXPECT_EQ(execute->command_scopes[0]["allow"][1]["name"], "binaries/ffprobe");
  const InvokeDecision open_url = check_invoke(table(), "plugin:opener|open_url", kMain);
  EXPECT_EQ((*open_url->global_scope)["allow"].size(), 4u);
}

TEST(InvokeCheck, RefusalsCarryTheFullNameAsInvoked) {
  const InvokeOrigin other_window{"other", "other", true, "app://localhost/index.html"};
  // The webview label is the granted "main" but the window label is not, and the command is still
  // refused. The built table's grant therefore cannot be reached through the webview label alone.
  const InvokeOrigin other_window_main_webview{"other", "main", true, ""};
  // Carries the same labels as kMain, so a refusal can only come from the page not being local.
  const InvokeOrigin remote{"main", "main", false, "https://example.com/"};
  const struct {
    std::string name;
    InvokeOrigin origin;
  } cases[] = {
      {"plugin:process|exit", kMain},
      {"plugin:shell|spawn", kMain},
      {"plugin:shell|stdin_write", kMain},
      {"plugin:shell|open", kMain},
      {"plugin:window|set_title", kMain},
      {"plugin:window|close", kMain},
      {"plugin:webview|set_webview_zoom", kMain},
      {"plugin:dialog|confirm", kMain},
      {"plugin:dialog|ask", kMain},
      {"plugin:nosuch|thing", kMain},
      {"plugin:updater|Check", kMain},  // exact names only
      {"plugin:updater|check ", kMain},
      {"plugin:", kMain},
      {"plugin:updater", kMain},
      {"plugin:|check", kMain},
      {"plugin:updater|", kMain},
      {"plugin:updater|check", other_window},
      {"plugin:updater|check", other_window_main_webview},
      {"plugin:updater|check", remote},
      {"list_jobs", remote},  // application commands from another origin go through the table
  };
  for (const auto& c : cases) {
    const InvokeDecision decision = check_invoke(table(), c.name, c.origin);
    ASSERT_FALSE(decision.ok()) << c.name;
    // The name is repeated unchanged, even when it is malformed. For "plugin:updater|check " the
    // trailing space stays, leaving two spaces before "not".
    EXPECT_EQ(decision.error().message, "Command " + c.name + " not allowed by ACL");
  }
}

TEST(InvokeCheck, ApplicationCommandsFromTheLocalPageGoToTheDispatcher) {
  // Unknown and empty names pass as well: the check only picks the route for a local page, and
  // whether such a command exists is settled after it, with the text of not_found_message.
  for (const char* name : {"list_jobs", "enqueue_jobs", "no_such_command", ""}) {
    const InvokeDecision decision = check_invoke(table(), name, kMain);
    ASSERT_TRUE(decision.ok()) << name;
    EXPECT_EQ(decision->route, InvokeRoute::Application);
    EXPECT_EQ(decision->command, name);
    EXPECT_TRUE(decision->command_scopes.empty());
  }
  // Whatever the window: the application's commands carry no permissions.
  EXPECT_TRUE(check_invoke(table(), "list_jobs", {"other", "other", true, ""}).ok());
  EXPECT_EQ(not_found_message("no_such_command"), "Command no_such_command not found");
}

TEST(InvokeCheck, TheChannelFetchCommandPassesWithoutLookup) {
  // Establishes that the table has no entry for this name, so the pass below cannot have come from
  // a grant.
  EXPECT_FALSE(table().allowed_commands.contains(kChannelFetchCommand));
  const InvokeDecision decision = check_invoke(table(), kChannelFetchCommand, kMain);
  ASSERT_TRUE(decision.ok());
  EXPECT_EQ(decision->route, InvokeRoute::ChannelFetch);
}

// Uses a hand-made table, so that each rule is seen alone: "x" is both allowed and denied, "y" is
// granted to a remote URL, and "z" is granted by webview label.
TEST(InvokeCheck, DeniedCommandsWinAndRemoteGrantsMatchTheirUrl) {
  CommandAccessTable custom;
  // The parts are the origin (local or a URL pattern), the window label patterns, the webview
  // label patterns and an optional scope.
  const CommandGrant local{{true, {}}, {"main"}, {}, std::nullopt};
  const CommandGrant remote{{false, "https://example.com/*"}, {"*"}, {}, std::nullopt};
  custom.allowed_commands["plugin:a|x"] = {local};
  // The very same grant stands on both sides, so neither is more specific and the refusal shows
  // that denial takes precedence.
  custom.denied_commands["plugin:a|x"] = {local};
  custom.allowed_commands["plugin:a|y"] = {remote};
  custom.allowed_commands["plugin:a|z"] = {{{true, {}}, {}, {"view-*"}, std::nullopt}};

  EXPECT_EQ(check_invoke(custom, "plugin:a|x", kMain).error().message,
            "Command plugin:a|x not allowed by ACL");
  EXPECT_TRUE(check_invoke(custom, "plugin:a|y", {"w", "w", false, "https://example.com/p"}).ok());
  EXPECT_FALSE(check_invoke(custom, "plugin:a|y", {"w", "w", false, "https://evil.com/p"}).ok());
  EXPECT_FALSE(check_invoke(custom, "plugin:a|y", kMain).ok());  // a remote grant, a local page
  // No window pattern is given, so the match rests on the webview label: "view-1" fits "view-*"
  // although the window is "w". Swapping the two labels, as in the next line, must fail.
  EXPECT_TRUE(check_invoke(custom, "plugin:a|z", {"w", "view-1", true, ""}).ok());
  EXPECT_FALSE(check_invoke(custom, "plugin:a|z", {"view-1", "w", true, ""}).ok());
}

TEST(LabelPattern, Wildcards) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*-*", "a-b", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", false},
      // A star stays a wildcard where the label holds a star of its own.
      {"*a", "*ba", true},
      {"m*", "m*", true},
      {"m?", "m*", true},
  };
  for (const auto& c : cases) {
    // The pattern has to cover the whole label: "m*n" fits "main" but not "mains", where an "s" is
    // left over. For "*a" against "*ba" the star must take "*b"; pairing it with the label's own
    // star as a plain character would leave "a" facing "b".
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
  }
}
