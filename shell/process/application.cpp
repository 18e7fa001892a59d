#include "shell/process/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/program/app_handle.hpp"
#include "jobs/control.hpp"
#include "shell/acl/invoke_check.hpp"
#include "shell/fonts/page_font_stacks.hpp"
#include "shell/process/job_activity.hpp"
#include "shell/process/restart.hpp"
#include "shell/transport/bridge.hpp"
#include "shell/window/gpu_device.hpp"
#include "shell/window/private_tree.hpp"

namespace qdrc::shell {

std::filesystem::path current_executable() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A restart runs, and an update replaces, the program in place, not one moved aside.
    return ec ? std::filesystem::path() : program_path_in_place(p);
  }();
  return path;
}

AppBuilder& AppBuilder::plugin(PluginFactory factory) {
  factories_.push_back(
      [factory = std::move(factory)](const ShellRuntimePtr& runtime, const AppContext& context) {
        return std::vector<Plugin>{factory(runtime, context)};
      });
  return *this;
}

AppBuilder& AppBuilder::plugins(PluginsFactory factory) {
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
  return [context](const std::string& name, const CallOrigin& origin) {
    acl::InvokeOrigin invoke_origin;
    invoke_origin.window_label = origin.window_label;
    invoke_origin.webview_label = origin.webview_label;
    invoke_origin.local = origin.local;
    return verdict_of(acl::check_invoke(context->permissions->table, name, invoke_origin));
  };
}

}  // namespace

namespace {

// A second start on a data folder: the running program shows its window and this one ends.
void hand_over_to_running(const AppContext& context, const std::filesystem::path& data_dir) {
  const bool shown = ask_running_to_present(data_dir);
  std::fprintf(stderr, "%s is already running with the data folder %s; %s\n",
               context.config.product_name.c_str(), data_dir.c_str(),
               shown ? "its window was brought to the front." : "its window could not be reached.");
}

}  // namespace

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context) {
  (void)current_executable();
  std::unique_ptr<Application> app(new Application());
  // Before the display: a second start needs none.
  if (auto data_dir = default_app_local_data_dir()) {
    app->instance_ = claim_data_folder(*data_dir);
    if (app->instance_.outcome == InstanceOutcome::already_running) {
      hand_over_to_running(context, *data_dir);
      app->already_running_ = true;
      return app;
    }
    if (app->instance_.outcome == InstanceOutcome::unguarded) {
      std::fprintf(stderr,
                   "warning: cannot hold the data folder (%s); another start on it would "
                   "not be noticed\n",
                   app->instance_.problem.c_str());
    }
  }
  // Before GTK and WebKit start any child of this image.
  reap_children_of_earlier_image();
  // Opening the display, GDK probes GLX for its visuals; without a GPU that loads and relocates
  // the software GL stack, a large share of the start, for GL that nothing in this window uses
  // (the web view paints on the CPU then, see the window). A setting the user made stays.
  if (!has_gpu_device()) ::setenv("GDK_GL", "disable", 0);
  // WebKit's processes, started from here on, keep the umask they start with: see
  // use_private_umask_while_webkit_starts. The page's first load gives the user's back.
  use_private_umask_while_webkit_starts();
  if (!gtk_init_check(nullptr, nullptr)) {
    restore_user_umask();
    return AppError::other("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  // Fontconfig answers for the page's fonts while the plugins and the loop start (only once a
  // display is open: a start without one never needs them); without a thread for it the page
  // keeps its stacks as they are.
  if (context.assets) {
    try {
      app->font_stacks_rule_ = std::async(
          std::launch::async, [assets = context.assets] { return page_font_stacks_rule(*assets); });
    } catch (const std::system_error&) {
    }
  }
  g_set_prgname("quillbrook-drc");
  g_set_application_name(context.config.product_name.c_str());

  app->context_ = std::make_shared<const AppContext>(std::move(context));
  ShellIdentity identity;
  identity.executable = current_executable();
  identity.product_name = app->context_->config.product_name;
  identity.version = to_string(app->context_->package.version);
  identity.identifier = app->context_->config.identifier;
  auto runtime = std::make_shared<ShellRuntime>(std::move(identity));
  runtime->set_app(make_shell_app_handle(runtime, runtime->queue));
  runtime->queue->set_after_drain([raw = runtime.get()] { raw->flush_outbox(); });
  runtime->loop.set_quit([] { gtk_main_quit(); });
  app->runtime_ = runtime;

  std::vector<Plugin> plugins;
  for (auto& factory : factories_) {
    for (auto& plugin : factory(runtime, *app->context_)) plugins.push_back(std::move(plugin));
  }
  AccessCheck check = table_check(app->context_);
  app->bridge_ = std::make_unique<Bridge>(runtime, std::move(check), std::move(plugins));
  if (invoke_) app->route_commands(invoke_);
  app->setup_ = setup_;
  app->window_options_ = window_options_;
  return app;
}

Application::~Application() = default;

void Application::on_ready() {
  if (font_stacks_rule_.valid()) window_options_.font_stacks_rule = font_stacks_rule_.get();
  auto created = create_main_window(runtime_, context_, *bridge_, window_options_);
  if (!created) {
    ready_error_ = created.error();
    gtk_main_quit();
    return;
  }
  if (setup_) {
    state_ = setup_(runtime_->app());
    runtime_->set_core(core_link_over(state_));
  }
  watch_later_starts();
}

void Application::route_commands(InvokeHandler handler) {
  // The bridge goes with the application, so the application outlives every call it routes.
  bridge_->set_invoke_handler([this, handler = std::move(handler)](std::string_view name,
                                                                   InvokePayload args,
                                                                   CommandResponder responder) {
    (void)handler(runtime_->pool->get_executor(), state_, runtime_->app(), name, std::move(args),
                  std::move(responder));
  });
}

void Application::watch_later_starts() {
  if (instance_.listening() < 0) return;
  g_unix_fd_add(
      instance_.listening(), G_IO_IN,
      [](int fd, GIOCondition, gpointer self) -> gboolean {
        int request = accept_present_request(fd);
        if (request < 0) return G_SOURCE_CONTINUE;
        auto* app = static_cast<Application*>(self);
        if (GtkWindow* window = app->runtime_->window.toplevel()) gtk_window_present(window);
        finish_present_request(request);
        return G_SOURCE_CONTINUE;
      },
      this);
}

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct ExitSignalWatch {
  ShellRuntime* runtime;
  int signal;
};

// A log-out, a shutdown, `kill` or Ctrl-C: the window is closed, so the program leaves the way a
// closed window makes it leave (the runs stopped, their partial outputs removed, resume states
// kept), with the code a shell reports for a program that the signal ended.
gboolean on_exit_signal(gpointer data) {
  const auto* watch = static_cast<const ExitSignalWatch*>(data);
  ShellRuntime& runtime = *watch->runtime;
  if (runtime.loop.exit_code() == 0) runtime.loop.set_exit_code(128 + watch->signal);
  if (runtime.window.toplevel() != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(runtime.window.toplevel()));
  } else {
    runtime.loop.quit();
  }
  return G_SOURCE_CONTINUE;
}

// Sources that take the exit signals while the loop runs. Removing them gives the signals their
// default action back, so a second one during the clean-up ends the program at once.
std::vector<guint> watch_exit_signals(ShellRuntime& runtime) {
  std::vector<guint> sources;
  for (const int signal : kExitSignals) {
    sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal, on_exit_signal, new ExitSignalWatch{&runtime, signal},
        [](gpointer data) { delete static_cast<ExitSignalWatch*>(data); }));
  }
  return sources;
}

}  // namespace

Result<int> Application::run() {
  if (already_running_) return 0;
  const std::vector<guint> signal_sources = watch_exit_signals(*runtime_);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<Application*>(self)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  for (const guint source : signal_sources) g_source_remove(source);

  // The loop has ended: a window destroyed from here on must not ask it to end again.
  runtime_->loop.loop_ended();
  if (ready_error_)
    return AppError::other("Failed to setup app: " + app_error_message(*ready_error_));
  if (runtime_->window.toplevel() != nullptr)
    gtk_widget_destroy(GTK_WIDGET(runtime_->window.toplevel()));
  bridge_->run_exit_hooks();
  // What WebKit made during the run stays its owner's for the next one.
  restrict_webview_folders(*runtime_);
  // The same exit as the console's: the runs are stopped and given time to remove their
  // partial files while the pool still runs; a tool that cannot end is not waited for.
  if (state_) (void)stop_jobs_for_exit(*state_->job_manager, *state_->runner);
  runtime_->queue->close();

  if (runtime_->loop.restart_requested() && !runtime_->about.executable.empty()) {
    std::fflush(nullptr);
    const std::string program = runtime_->about.executable.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    close_descriptors_on_exec();
    ::execv(program.c_str(), argv);
    // The window is gone already; ending as after a normal close would hide that the program
    // did not come back.
    return AppError::other(std::string("restart failed: ") + std::strerror(errno));
  }
  return runtime_->loop.exit_code();
}

}  // namespace qdrc::shell
