#include "shell/plugins/process_plugin.hpp"

#include "shell/core_link.hpp"

namespace qdrc::shell {

Plugin make_process_plugin(const ShellRuntimePtr& runtime) {
  ShellRuntime* rt = runtime.get();
  Plugin plugin;
  plugin.name = "process";
  plugin.handle = [rt](PluginCall& call) {
    if (call.command == "restart") {
      if (rt->about.executable.empty()) {
        call.responder.reject("restart failed: the program's own path is unknown");
        return true;
      }
      // The restart ends the program as a close does: a job being worked on would be stopped,
      // and one in its first pass leaves nothing to resume.
      if (rt->core().working_on_a_job()) {
        call.responder.reject(kJobsActiveRestartText);
        return true;
      }
      rt->loop.request_restart();
    } else if (call.command == "exit") {
      auto code = call.args.find("code");
      rt->loop.set_exit_code(code != call.args.end() && code->is_number_integer() ? code->get<int>()
                                                                                  : 0);
    } else {
      return false;
    }
    // The page's promise settles before the loop ends; the process goes away right after.
    call.responder.resolve(nullptr);
    rt->queue->post([rt] { rt->loop.quit(); });
    return true;
  };
  return plugin;
}

}  // namespace qdrc::shell
