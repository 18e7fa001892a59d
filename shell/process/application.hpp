// The desktop application: plugins, the setup hook and the invoke handler registered on a
// builder, then built with the compiled-in context and run on the main thread.
//
//   AppBuilder builder;
//   builder.plugin(process).plugin(updater)...;     // registration order is call order
//   builder.plugins(make_core_plugins);              // a factory of several at once
//   builder.setup(setup_hook).invoke_handler(dispatch);
//   auto app = builder.build(std::move(context));    // GTK initialised here
//   return app->run();                               // until the window closes
//
// run() creates the window "main" at the loop's first ready event, then calls the setup hook,
// so a call the page sends as soon as it loads finds the state. The application alone holds
// that state: the invoke handler is called with it, and the plugins see only the few answers
// of it that they need (the runtime's CoreLink, made from it here). When the window closes the
// loop ends, the plugins' exit hooks run in order, the queue is shut down as the console shuts it
// down (stop_jobs_for_exit: tool processes killed, partial outputs removed, resume-state files
// kept, a tool that cannot end not waited for) and run() returns 0. SIGTERM, SIGINT and SIGHUP
// (a log-out, a shutdown, `kill`, Ctrl-C) close the window and take the same way out; run() then
// returns 128 plus the signal's number. A restart asked for by the process plugin then execs the
// program again instead of returning.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.hpp"
#include "commands/commands.hpp"
#include "shell/context/app_context.hpp"
#include "shell/process/single_instance.hpp"
#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"
#include "shell/window/window.hpp"

namespace qdrc::shell {

// Builds one plugin once the shell's runtime and the context exist.
using PluginFactory =
    std::function<Plugin(const ShellRuntimePtr& runtime, const AppContext& context)>;
using PluginsFactory =
    std::function<std::vector<Plugin>(const ShellRuntimePtr& runtime, const AppContext& context)>;
using SetupHook = std::function<AppStatePtr(AppHandlePtr app)>;
using InvokeHandler = std::function<bool(const asio::any_io_executor&, AppStatePtr, AppHandlePtr,
                                         std::string_view, InvokePayload, CommandResponder)>;

class Application;

class AppBuilder {
 public:
  AppBuilder& plugin(PluginFactory factory);
  AppBuilder& plugins(PluginsFactory factory);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& window_options(WindowOptions options);

  // Initialises GTK (fails without a display), makes the runtime and the plugins.
  Result<std::unique_ptr<Application>> build(AppContext context);

 private:
  std::vector<PluginsFactory> factories_;
  SetupHook setup_;
  InvokeHandler invoke_;
  WindowOptions window_options_;
};

class Application {
 public:
  ~Application();
  // Runs the loop until the window closes; returns the exit code. A failure to create the
  // window is returned as an error ("Failed to setup app: ..."). A start on a data folder that
  // another program holds returns 0 at once (build() has told that program to show itself).
  Result<int> run();

 private:
  friend class AppBuilder;
  Application() = default;
  void on_ready();
  void watch_later_starts();
  // Sends the page's application commands to `handler`, with the core's state of the moment.
  void route_commands(InvokeHandler handler);

  ShellRuntimePtr runtime_;
  std::shared_ptr<const AppContext> context_;
  std::unique_ptr<class Bridge> bridge_;
  SetupHook setup_;
  // Main thread: made by the setup hook (none before it ran, or without one).
  AppStatePtr state_;
  WindowOptions window_options_;
  // Worked out while GTK starts, taken when the window is made.
  std::future<std::string> font_stacks_rule_;
  std::optional<AppError> ready_error_;
  InstanceClaim instance_;
  bool already_running_ = false;
};

// The real path of the running program, taken once at start-up (a restart execs it).
std::filesystem::path current_executable();

}  // namespace qdrc::shell
