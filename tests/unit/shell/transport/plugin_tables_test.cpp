// The plugins' command tables as the page meets them, without a window: what each command reads
// from its arguments and the texts of its refusals, and what a plugin answers for a name it
// does not know.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/plugins/core_plugins.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/shell_plugin.hpp"

namespace qdrc::shell {
namespace {

using nlohmann::json;

// Equality covers all three fields, so a comparison with `ok(...)` or `refused(...)` also demands
// that the plugin took the call and answered it. A plugin that returns false fails it whatever the
// value.
struct Answer {
  bool handled = false;
  std::optional<bool> ok;
  json value;
  friend bool operator==(const Answer&, const Answer&) = default;
};

Answer ok(json value) {
  return Answer{true, true, std::move(value)};
}
Answer refused(json text) {
  return Answer{true, false, std::move(text)};
}

// One call, answered at once (every command below answers before it returns).
Answer call(const Plugin& plugin, std::string command, json args = json::object()) {
  Answer out;
  PluginCall c;
  c.command = std::move(command);
  c.args = std::move(args);
  // The responder writes into this function's local `out`, so a plugin that kept a copy and
  // answered after the return would write to an object that is gone.
  c.responder = Responder([&out](bool ok, json value) {
    out.ok = ok;
    out.value = std::move(value);
  });
  out.handled = plugin.handle(c);
  return out;
}

class PluginTables : public ::testing::Test {
 protected:
  // Returns a reference into `plugins`, valid as long as the fixture's vector is left alone. An
  // unknown name throws, since there is no plugin to refer to, and the test fails with that name.
  const Plugin& core(const std::string& name) {
    for (const Plugin& plugin : plugins) {
      if (plugin.name == name) return plugin;
    }
    throw std::runtime_error("no plugin " + name);
  }

  // Declared before `plugins` because members are initialized in this order and the plugins are
  // made from the runtime. The identity names no executable, which the restart test relies on.
  std::shared_ptr<ShellRuntime> runtime = std::make_shared<ShellRuntime>(
      ShellIdentity{{}, "Quillbrook DRC", "1.1.0", "com.example.drc"});
  std::vector<Plugin> plugins = make_core_plugins(runtime, AppContext{});
};

TEST_F(PluginTables, TheShellsOwnComeInRegistrationOrder) {
  std::vector<std::string> names;
  for (const Plugin& plugin : plugins) names.push_back(plugin.name);
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app",
                                             "resources", "image", "menu", "tray"}));
}

TEST_F(PluginTables, PathArithmeticReadsItsTextsLeniently) {
  const Plugin& path = core("path");
  EXPECT_EQ(call(path, "basename", {{"path", "/a/b.mkv"}, {"ext", ".mkv"}}), ok("b"));
  // A trailing slash does not count as an empty last part: `/a/b/` has the base name `b` and,
  // below, the directory `/a`.
  EXPECT_EQ(call(path, "basename", {{"path", "/a/b/"}}), ok("b"));
  EXPECT_EQ(call(path, "dirname", {{"path", "/a/b/"}}), ok("/a"));
  EXPECT_EQ(call(path, "extname", {{"path", "/a/b"}}), refused("Path does not have an extension"));
  // A number is read as if the text were missing, so it ends in the same refusal as a path without
  // an extension.
  EXPECT_EQ(call(path, "extname", {{"path", 5}}), refused("Path does not have an extension"));
  EXPECT_EQ(call(path, "is_absolute", {{"path", "a"}}), ok(false));
  EXPECT_EQ(call(path, "normalize", {{"path", "/a/./b/"}}), ok("/a/b"));
  // The 3 is skipped, then `/a`, `b` and `../c` join to `/a/b/../c`, which is normalized to
  // `/a/c`. Below, a value that is no list counts as an empty one.
  EXPECT_EQ(call(path, "join", {{"paths", {"/a", 3, "b", "../c"}}}), ok("/a/c"));
  EXPECT_EQ(call(path, "join", {{"paths", "nope"}}), ok(""));
}

TEST_F(PluginTables, TheShellsOwnRefuseWhatTheyDoNotProvide) {
  // These plugins answer a name they lack themselves, so the call counts as handled. The plugins
  // made one by one in a later test return false instead.
  EXPECT_EQ(call(core("path"), "sep"), refused("The shell does not provide plugin:path|sep"));
  EXPECT_EQ(call(core("menu"), "new"), refused("The shell does not provide plugin:menu|new"));
  EXPECT_EQ(call(core("image"), "from_bytes"),
            refused("The shell does not provide plugin:image|from_bytes"));
  EXPECT_EQ(call(core("tray"), "new"), refused("The shell does not provide plugin:tray|new"));
  EXPECT_EQ(call(core("resources"), "close"), ok(nullptr));
  // Before the window exists, its queries are not provided either; the lists answer.
  EXPECT_EQ(call(core("window"), "title"),
            refused("The shell does not provide plugin:window|title"));
  EXPECT_EQ(call(core("window"), "get_all_windows"), ok(json::array({"main"})));
  EXPECT_EQ(call(core("webview"), "webview_size"),
            refused("The shell does not provide plugin:webview|webview_size"));
  EXPECT_EQ(call(core("webview"), "get_all_webviews"),
            ok(json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
}

TEST_F(PluginTables, AppAnswersTheProgramsFacts) {
  const Plugin& app = core("app");
  EXPECT_EQ(call(app, "version"), ok("1.1.0"));
  EXPECT_EQ(call(app, "name"), ok("Quillbrook DRC"));
  EXPECT_EQ(call(app, "identifier"), ok("com.example.drc"));
  EXPECT_EQ(call(app, "supports_multiple_windows"), ok(false));
  EXPECT_EQ(call(app, "bundle_type"), ok(nullptr));
}

TEST_F(PluginTables, EventsCheckTheNameFirstThenTheHandler) {
  const Plugin& event = core("event");
  // Both arguments are wrong here, and only the name is reported; the next call has a good name
  // and so reaches the handler check.
  EXPECT_EQ(call(event, "listen", {{"event", "bad name"}, {"handler", "x"}}),
            refused(kInvalidEventNameText));
  EXPECT_EQ(call(event, "listen", {{"event", "job-progress"}, {"handler", "x"}}),
            refused("invalid args for command listen: handler must be an integer"));
  // The answer is the handler's own id, and the same number is what `unlisten` later expects as
  // `eventId`.
  EXPECT_EQ(call(event, "listen", {{"event", "job-progress"}, {"handler", 7}}), ok(7));
  EXPECT_EQ(runtime->page.listeners("job-progress"), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(call(event, "unlisten", {{"event", "job-progress"}}),
            refused("invalid args for command unlisten: eventId must be an integer"));
  EXPECT_EQ(call(event, "unlisten", {{"event", "job-progress"}, {"eventId", 7}}), ok(nullptr));
  EXPECT_TRUE(runtime->page.listeners("job-progress").empty());
  // The missing event name is read as an empty text, which is not a valid name.
  EXPECT_EQ(call(event, "emit", {{"payload", 1}}), refused(kInvalidEventNameText));
  EXPECT_EQ(call(event, "emit_to", {{"event", "x"}}), ok(nullptr));
}

TEST_F(PluginTables, OtherPluginsLeaveANameTheyDoNotKnowToTheBridge) {
  for (const Plugin& plugin : {make_dialog_plugin(runtime), make_opener_plugin(runtime),
                               make_process_plugin(runtime), make_shell_plugin(runtime)}) {
    EXPECT_FALSE(call(plugin, "no_such_command").handled) << plugin.name;
  }
}

TEST_F(PluginTables, RevealRefusesBeforeAskingAboutAnyPath) {
  const Plugin opener = make_opener_plugin(runtime);
  EXPECT_EQ(call(opener, "reveal_item_in_dir", {{"paths", json::array()}}),
            refused("reveal_item_in_dir needs at least one path"));
  // A single `path` is accepted in place of the `paths` list, and the refusal repeats it as it was
  // sent.
  EXPECT_EQ(call(opener, "reveal_item_in_dir", {{"path", "relative/file"}}),
            refused("Failed to reveal relative/file: the path does not exist"));
  json many = json::array();
  // `<=` makes the list one longer than the bound. Its entries are numbers, yet the refusal is
  // about their count, so they must be counted before they are filtered for texts.
  for (std::size_t i = 0; i <= kMaxRevealPaths; ++i) many.push_back(7);
  EXPECT_EQ(call(opener, "reveal_item_in_dir", {{"paths", many}}),
            refused(too_many_reveal_paths_text(kMaxRevealPaths + 1)));
}

TEST_F(PluginTables, ExecuteTakesOnlyTextsAndKillIsRefused) {
  const Plugin shell = make_shell_plugin(runtime);
  // One argument of another type refuses the whole call, where `join` above merely skips it: a
  // program must not run with an argument silently left out.
  EXPECT_EQ(call(shell, "execute", {{"program", "ffprobe"}, {"args", {"-version", 1}}}),
            refused("invalid args for command execute: every argument must be a text"));
  EXPECT_EQ(call(shell, "kill", {{"pid", 1}}),
            refused("No process with this pid was started by the shell plugin"));
}

TEST_F(PluginTables, ProcessExitTakesItsCodeAndRestartNeedsTheProgramsPath) {
  const Plugin process = make_process_plugin(runtime);
  EXPECT_EQ(call(process, "restart"), refused("restart failed: the program's own path is unknown"));
  // The refused restart must leave no request behind for the loop to act on.
  EXPECT_FALSE(runtime->loop.restart_requested());
  EXPECT_EQ(call(process, "exit", {{"code", 3}}), ok(nullptr));
  EXPECT_EQ(runtime->loop.exit_code(), 3);
  // The text "4" is not an integer, so the code falls back to 0 and replaces the 3 set before.
  EXPECT_EQ(call(process, "exit", {{"code", "4"}}), ok(nullptr));
  EXPECT_EQ(runtime->loop.exit_code(), 0);
}

}  // namespace
}  // namespace qdrc::shell
