/*
 * Assembles the GTK application and runs it from start to exit. AppBuilder collects plugin
 * factories, hooks and options; build() turns them into one shared runtime, the plugins and the
 * bridge that checks calls against the permission table. run() creates the window from inside the
 * main loop, blocks until the loop ends, then shuts down in a fixed order: window, exit hooks,
 * jobs, queue. A requested restart comes last, because a successful exec never returns.
 */
#include "shell/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acl/invoke_check.hpp"
#include "jobs/control.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/restart.hpp"

namespace qdrc::shell {

// The link is read once and kept, because Linux changes what it reports when the file is deleted
// or replaced while running; build() calls this first for that reason. A failed read gives an
// empty path, which later rules out a restart.
std::filesystem::path current_executable() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

AppBuilder& AppBuilder::plugin(PluginFactory factory) {
  factories_.push_back(std::move(factory));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::window_options(WindowOptions options) {
  window_options_ = options;
  return *this;
}

namespace {

AccessCheck table_check(std::shared_ptr<const AppContext> context) {
  // The lambda shares ownership of the context, so the permission table lives as long as the check
  // does.
  return [context](const std::string& name, const CallOrigin& origin) {
    acl::InvokeOrigin invoke_origin;
    invoke_origin.window_label = origin.window_label;
    invoke_origin.webview_label = origin.webview_label;
    invoke_origin.local = origin.local;
    AccessVerdict verdict;
    auto decision = acl::check_invoke(context->permissions->table, name, invoke_origin);
    if (!decision) {
      verdict.refusal = decision.error().message;
      return verdict;
    }
    verdict.allowed = true;
    verdict.command_scopes = decision.value().command_scopes;
    verdict.global_scope = decision.value().global_scope;
    return verdict;
  };
}

}  // namespace

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context) {
  (void)current_executable();
  // Before GTK and WebKit start any child of this image.
  reap_children_of_earlier_image();
  // Unlike gtk_init, this call reports a missing display instead of ending the process, so the
  // caller gets an error.
  if (!gtk_init_check(nullptr, nullptr)) {
    return AppError::other("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  g_set_prgname("quillbrook-drc");
  g_set_application_name(context.config.product_name.c_str());

  std::unique_ptr<Application> app(new Application());
  // `context` is moved from here on; later steps must read app->context_.
  app->context_ = std::make_shared<const AppContext>(std::move(context));
  auto runtime = std::make_shared<ShellRuntime>();
  runtime->app = make_shell_app_handle(runtime, runtime->queue);
  runtime->executable = current_executable();
  runtime->product_name = app->context_->config.product_name;
  runtime->version = app->context_->package.version.to_string();
  runtime->identifier = app->context_->config.identifier;
  // The hook captures a raw pointer because a shared one, stored in the runtime's own queue, would
  // keep the runtime alive.
  runtime->queue->set_after_drain([raw = runtime.get()] { raw->flush_outbox(); });
  runtime->quit = [] { gtk_main_quit(); };
  app->runtime_ = runtime;

  std::vector<Plugin> plugins;
  // Factories run only now, in the order they were added, since they receive the runtime and
  // context filled in above.
  for (auto& factory : factories_) plugins.push_back(factory(runtime, *app->context_));
  // The shell's own plugins come after the application's.
  for (auto& plugin : make_core_plugins(runtime, *app->context_))
    plugins.push_back(std::move(plugin));
  AccessCheck check = table_check(app->context_);
  app->bridge_ = std::make_unique<Bridge>(runtime, std::move(check), std::move(plugins));
  if (invoke_) app->bridge_->set_invoke_handler(invoke_);
  app->setup_ = setup_;
  app->window_options_ = window_options_;
  return app;
}

Application::~Application() = default;

// Runs inside the main loop, so gtk_main_quit has a loop to end. A window failure can't be
// returned from here: it is kept in ready_error_ for run() to report. The setup hook runs only
// once the window exists, and its result becomes the runtime's state.
void Application::on_ready() {
  auto created = create_main_window(runtime_, context_, *bridge_, window_options_);
  if (!created) {
    ready_error_ = created.error();
    gtk_main_quit();
    return;
  }
  if (setup_) runtime_->state = setup_(runtime_->app);
}

Result<int> Application::run() {
  // Queued before the loop starts and removed after one call, so on_ready runs exactly once, early
  // in the loop.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<Application*>(self)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();

  runtime_->ending = true;
  // The loop has ended: a window destroyed from here on must not ask it to end again.
  runtime_->quit = nullptr;
  if (ready_error_)
    return AppError::other("Failed to setup app: " + app_error_message(*ready_error_));
  if (runtime_->window != nullptr) gtk_widget_destroy(GTK_WIDGET(runtime_->window));
  // After a failed start this point is not reached; otherwise the hooks run while the queue is
  // still open, and it closes only after the jobs were told to stop.
  bridge_->run_exit_hooks();
  // The same exit as the console's: the runs are stopped and given time to remove their
  // partial files while the pool still runs; a tool that cannot end is not waited for.
  if (runtime_->state) {
    (void)stop_jobs_for_exit(*runtime_->state->job_manager, *runtime_->state->runner);
  }
  runtime_->queue->close();

  // exec replaces the process without flushing stdio, so buffered output must be written first.
  // `program` has to outlive argv, which points into it; argv holds nothing else, so the new image
  // starts without the earlier command-line arguments.
  if (runtime_->restart_requested && !runtime_->executable.empty()) {
    std::fflush(nullptr);
    const std::string program = runtime_->executable.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    close_descriptors_on_exec();
    ::execv(program.c_str(), argv);
    // The window is gone already; ending as after a normal close would hide that the program
    // did not come back.
    return AppError::other(std::string("restart failed: ") + std::strerror(errno));
  }
  return runtime_->exit_code;
}

}  // namespace qdrc::shell
