#include "shell/plugins/process_plugin.hpp"

#include "shell/transport/core_link.hpp"
#include "shell/transport/plugin_commands.hpp"

namespace qdrc::shell {

namespace {

// The page's promise settles before the loop ends; the process goes away right after.
void end_loop(ShellRuntime* rt, PluginCall& call) {
  call.responder.resolve(nullptr);
  rt->queue->post([rt] { rt->loop.quit(); });
}

void restart(ShellRuntime* rt, PluginCall& call) {
  if (rt->about.executable.empty()) {
    call.responder.reject("restart failed: the program's own path is unknown");
    return;
  }
  // The restart ends the program as a close does: a job being worked on would be stopped, and
  // one in its first pass leaves nothing to resume.
  if (rt->core().working_on_a_job()) {
    call.responder.reject(kJobsActiveRestartText);
    return;
  }
  rt->loop.request_restart();
  end_loop(rt, call);
}

void exit_with(ShellRuntime* rt, PluginCall& call, int code) {
  rt->loop.set_exit_code(code);
  end_loop(rt, call);
}

}  // namespace

Plugin make_process_plugin(const ShellRuntimePtr& runtime) {
  ShellRuntime* rt = runtime.get();
  Plugin plugin;
  plugin.name = "process";
  plugin.handle =
      CommandTable("process",
                   {
                       plugin_command("restart", [rt](PluginCall& call) { restart(rt, call); }),
                       plugin_command(
                           "exit", [rt](PluginCall& call, int code) { exit_with(rt, call, code); },
                           int_arg_or("code", 0)),
                   })
          .handler();
  return plugin;
}

}  // namespace qdrc::shell
