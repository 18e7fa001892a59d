// Start-up of the desktop program: the plugins in their order, the setup hook and the command
// dispatcher, the compiled-in context built on a start-up thread of its own, then the window's
// loop on the main thread until the window closes.
//
// Exit codes: 0 after the window closed; 128 plus the signal's number after SIGTERM, SIGINT or
// SIGHUP, which close the window; 101 after a fatal start-up error, with a message on
// standard error. The program reads no argument, file or environment variable of its own (test
// builds with automation only look for what WebKitWebDriver passes, see automation_requested;
// a release removes WebKit's inspector variables before anything reads them).
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/program/allocator.hpp"
#include "commands/commands.hpp"
#include "page_assets.hpp"
#include "shell/context/app_context.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/opener_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "shell/plugins/updater_plugin.hpp"
#include "shell/process/application.hpp"
#include "shell/window/build_kind.hpp"

namespace {

constexpr std::size_t kContextStackSize = 8u << 20;  // the builder is one very long routine
constexpr int kFatalExitCode = 101;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kFatalExitCode;
}

struct ContextBuild {
  std::optional<qdrc::Result<qdrc::shell::AppContext>> result;
  std::string failure;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  pthread_setname_np(pthread_self(), "build-context");
  try {
    build->result.emplace(qdrc::shell::build_app_context(qdrc::shell::embedded::page_assets()));
  } catch (const std::exception& e) {
    build->failure = e.what();
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<qdrc::shell::AppContext> context_or_message(std::string& message) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  ContextBuild build;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attributes, build_context, &build) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    message = "unable to create thread with 8MiB stack";
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!build.result || !build.result->ok()) {
    message = "the generated context failed during its creation: " +
              (build.result ? qdrc::app_error_message(build.result->error()) : build.failure);
    return std::nullopt;
  }
  return std::move(*build.result).value();
}

// Test builds only: WebKitWebDriver starts the program with its flag, or with the address of
// its inspector server in the environment (which WebKit itself reads). A release ignores both.
bool automation_requested(int argc, char** argv) {
  if (!qdrc::shell::build_kind().automation) return false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts and before GTK and WebKit read the environment.
  qdrc::shell::confine_inspection_to_build_kind();
  qdrc::keep_large_blocks_for_reuse();
  using namespace qdrc::shell;
  AppBuilder builder;
  builder
      .plugin([](const ShellRuntimePtr& rt, const AppContext&) { return make_process_plugin(rt); })
      .plugin([](const ShellRuntimePtr& rt, const AppContext& context) {
        return make_updater_plugin(context.config.updater, rt);
      })
      .plugin([](const ShellRuntimePtr& rt, const AppContext&) { return make_dialog_plugin(rt); })
      .plugin([](const ShellRuntimePtr& rt, const AppContext&) { return make_opener_plugin(rt); })
      .plugin([](const ShellRuntimePtr& rt, const AppContext&) { return make_shell_plugin(rt); })
      // The shell's own plugins come after the application's.
      .plugins(make_core_plugins);
  builder.setup([](qdrc::AppHandlePtr app) { return qdrc::setup_app_state(std::move(app)); });
  builder.invoke_handler(&qdrc::dispatch_command);
  WindowOptions window;
  window.automation = automation_requested(argc, argv);
  builder.window_options(window);

  std::string message;
  auto context = context_or_message(message);
  if (!context) return fatal(message);

  auto app = builder.build(std::move(*context));
  if (!app) {
    return fatal("error while running the application: " + qdrc::app_error_message(app.error()));
  }
  auto code = (*app)->run();
  if (!code) return fatal(qdrc::app_error_message(code.error()));
  return *code;
}
