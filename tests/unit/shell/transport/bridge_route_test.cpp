// Where the bridge sends a call is the permission check's answer: a bare name that the check
// passes reaches the invoke handler, one it refuses (from a page not the application's own) is
// answered with the check's refusal, and the handler never hears of it.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop_support.hpp"
#include "shell/transport/bridge.hpp"

namespace qdrc::shell {
namespace {

using test::run_main_until;

struct Routed {
  std::vector<std::string> checked;  // the names the check was asked about
  std::vector<std::string> invoked;  // the names the invoke handler received
};

// A bridge over the permission check of an empty table: it grants no plugin command.
std::unique_ptr<Bridge> bridge_over(const std::shared_ptr<ShellRuntime>& runtime, Routed& routed) {
  auto checked = [&routed](const std::string& name, const CallOrigin& origin) {
    routed.checked.push_back(name);
    static const acl::CommandAccessTable table;
    acl::InvokeOrigin invoke_origin;
    invoke_origin.window_label = origin.window_label;
    invoke_origin.webview_label = origin.webview_label;
    invoke_origin.local = origin.local;
    return verdict_of(acl::check_invoke(table, name, invoke_origin));
  };
  auto bridge = std::make_unique<Bridge>(runtime, checked, std::vector<Plugin>{});
  bridge->set_invoke_handler(
      [&routed](std::string_view name, InvokePayload, CommandResponder responder) {
        routed.invoked.emplace_back(name);
        responder(CommandAnswer{true, "\"ran\""});
      });
  return bridge;
}

std::string answer_of(Bridge& bridge, const std::string& message, bool local) {
  std::optional<std::string> answer;
  bridge.handle(message, CallOrigin{local, "main", "main"},
                [&answer](std::string text) { answer = std::move(text); });
  EXPECT_TRUE(run_main_until([&] { return answer.has_value(); }));
  return answer.value_or("");
}

TEST(BridgeRoutes, BareNamesGoWhereThePermissionCheckSends) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto runtime = std::make_shared<ShellRuntime>();
  Routed routed;
  auto bridge = bridge_over(runtime, routed);

  EXPECT_EQ(answer_of(*bridge, R"({"cmd":"list_jobs"})", true), R"({"ok":"ran"})");
  EXPECT_EQ(answer_of(*bridge, R"({"cmd":"list_jobs"})", false),
            R"({"err":"Command list_jobs not allowed by ACL"})");
  EXPECT_EQ(answer_of(*bridge, R"({"cmd":"plugin:app|version"})", true),
            R"({"err":"Command plugin:app|version not allowed by ACL"})");
  EXPECT_EQ(routed.checked,
            (std::vector<std::string>{"list_jobs", "list_jobs", "plugin:app|version"}));
  EXPECT_EQ(routed.invoked, (std::vector<std::string>{"list_jobs"}));
  g_main_context_release(nullptr);
}

TEST(BridgeRoutes, AnApplicationCallWithoutAHandlerIsNotFound) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto runtime = std::make_shared<ShellRuntime>();
  Bridge bridge(
      runtime,
      [](const std::string& name, const CallOrigin&) {
        return verdict_of(acl::check_invoke(acl::CommandAccessTable{}, name, acl::InvokeOrigin{}));
      },
      {});
  EXPECT_EQ(answer_of(bridge, R"({"cmd":"list_jobs","args":{}})", true),
            R"({"err":"Command list_jobs not found"})");
  g_main_context_release(nullptr);
}

// A check that sends a name of another form to the plugins: it names none of them.
TEST(BridgeRoutes, ANameThatIsNoPluginNameSentToThePluginsIsNotFound) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto runtime = std::make_shared<ShellRuntime>();
  Plugin any;
  any.name = "x";
  any.handle = [](PluginCall& call) {
    call.responder.resolve("ran");
    return true;
  };
  Bridge bridge(runtime,
                [](const std::string&, const CallOrigin&) {
                  AccessVerdict verdict;
                  verdict.allowed = true;
                  verdict.route = acl::InvokeRoute::Plugin;
                  return verdict;
                },
                {any});
  EXPECT_EQ(answer_of(bridge, R"({"cmd":"x"})", true), R"({"err":"Command x not found"})");
  EXPECT_EQ(answer_of(bridge, R"({"cmd":"plugin:x|y"})", true), R"({"ok":"ran"})");
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace qdrc::shell
