#include "shell/plugins/shell_plugin.hpp"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ffmpeg/runner.hpp"
#include "shell/acl/execute_args.hpp"
#include "shell/acl/scopes.hpp"
#include "shell/transport/plugin_commands.hpp"

namespace qdrc::shell {

using nlohmann::json;

namespace {

// One of the plugin's run places, held for the length of a run and handed back however it ends.
class SlotHold {
 public:
  explicit SlotHold(std::shared_ptr<acl::RunSlots> slots) : slots_(std::move(slots)) {}
  SlotHold(SlotHold&& other) noexcept = default;
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  SlotHold& operator=(SlotHold&&) = delete;
  ~SlotHold() {
    if (slots_) slots_->give_back();
  }

 private:
  std::shared_ptr<acl::RunSlots> slots_;
};

// ffprobe's JSON with the descriptor's name of its input replaced by the name the page gave.
std::string with_input_named(std::string out, const std::string& through,
                             const std::string& named) {
  const std::string found = "\"filename\": " + json(through).dump();
  const std::size_t at = out.find(found);
  if (at != std::string::npos) {
    out.replace(
        at, found.size(),
        "\"filename\": " + json(named).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return out;
}

// Runs the sidecar through the program's own runner, so the page's runs have what the program's
// own probe and version runs have: the query time limit as a whole (a probe that waits for ever,
// on a pipe or on a share that stopped answering, is stopped and its place handed back) and the
// reaper for a tool that cannot end.
// The probe is given its input as the descriptor that was checked, held open here until the run
// has ended: the name could lead elsewhere by the time the tool opens it (a FIFO renamed over a
// checked file would hold the run to its time limit). Its answer names the file as the page did.
Task<void> run_sidecar(FfmpegRunnerPtr runner, std::string tool, std::vector<std::string> args,
                       UniqueFd input, [[maybe_unused]] SlotHold slot, Responder responder) {
  RunOptions options;
  options.time_limit = runner->query_time_limit();
  std::string named;
  std::string through;
  if (input) {
    named = args.back();
    through = acl::input_through(input);
    args.back() = through;
    options.inherited_fds = {input.get()};
  }
  auto ran = co_await run_media_tool(*runner, tool, std::move(args), std::move(options));
  if (ran && input) *ran = with_input_named(std::move(*ran), through, named);
  json record;
  record["signal"] = nullptr;
  record["stdout"] = "";
  record["stderr"] = "";
  if (ran) {
    // The runner answers the standard output, a line feed and the standard error. The admitted
    // lists ("-v quiet", "-version") write nothing on standard error when they succeed, so the
    // answer is the standard output and the separator the runner added.
    std::string out = std::move(*ran);
    if (out.ends_with('\n')) out.pop_back();
    record["code"] = 0;
    record["stdout"] = std::move(out);
    responder.resolve(std::move(record));
    co_return;
  }
  const ToolExit* exit = ran.error().tool_exit();
  if (exit == nullptr || (exit->end != ToolEnd::exited && exit->end != ToolEnd::signalled)) {
    // Not started, stopped at the time limit, or left to the reaper: the runner's words.
    responder.reject(ran.error().payload());
    co_return;
  }
  const bool exited = exit->end == ToolEnd::exited;
  record["code"] = exited ? json(exit->exit_code.value_or(0)) : json(nullptr);
  record["signal"] = exited ? json(nullptr) : json(SIGKILL);
  record["stderr"] = exit->tool_text;
  responder.resolve(std::move(record));
}

// The program's arguments: one text, or a list of texts (refused if an item is not one); none
// when missing or of another type.
ArgRead<std::vector<std::string>> program_args(const PluginCall& call) {
  std::vector<std::string> args;
  const json* list = find_arg(call.args, "args");
  if (list != nullptr && list->is_string()) {
    args.push_back(list->get<std::string>());
  } else if (list != nullptr && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_string()) {
        return ArgRefusal{plugin_args_text(call.command, "every argument must be a text")};
      }
      args.push_back(item.get<std::string>());
    }
  }
  return args;
}

// "options": {"sidecar": true} asks for a program beside this one.
ArgRead<bool> sidecar_option(const PluginCall& call) {
  const json* options = find_arg(call.args, "options");
  const json* sidecar = options != nullptr ? find_arg(*options, "sidecar") : nullptr;
  return sidecar != nullptr && sidecar->is_boolean() && sidecar->get<bool>();
}

void execute(ShellRuntime& rt, const std::shared_ptr<acl::RunSlots>& slots, PluginCall& call,
             const std::string& program, std::vector<std::string> args, bool sidecar) {
  auto allowed = acl::check_execute(call.command_scopes, program, sidecar, args);
  if (!allowed) {
    call.responder.reject(allowed.error().message);
    return;
  }
  auto input = acl::check_execute_args(program, allowed.value().file_name, args);
  if (!input) {
    call.responder.reject(input.error().message);
    return;
  }
  if (auto denied = check_ffmpeg_args(args); !denied) {
    call.responder.reject(app_error_message(denied.error()));
    return;
  }
  if (!rt.core().runner) {
    call.responder.reject("Failed to load sidecar " + allowed.value().file_name +
                          ": the program is not ready yet");
    return;
  }
  if (!slots->take()) {
    call.responder.reject(acl::too_many_runs_text(program));
    return;
  }
  asio::co_spawn(rt.pool->get_executor(),
                 run_sidecar(rt.core().runner, allowed.value().file_name, std::move(args),
                             std::move(input).value(), SlotHold(slots), call.responder),
                 asio::detached);
}

}  // namespace

Plugin make_shell_plugin(const ShellRuntimePtr& runtime) {
  ShellRuntime* rt = runtime.get();
  auto slots = std::make_shared<acl::RunSlots>();
  Plugin plugin;
  plugin.name = "shell";
  plugin.handle =
      CommandTable("shell",
                   {
                       plugin_command(
                           "execute",
                           [rt, slots](PluginCall& call, const std::string& program,
                                       std::vector<std::string> args, bool sidecar) {
                             execute(*rt, slots, call, program, std::move(args), sidecar);
                           },
                           text_arg_or("program"), program_args, sidecar_option),
                       // execute answers only once its run has ended, and spawn is not offered:
                       // no process of the page's is ever left to kill.
                       plugin_command("kill",
                                      [](PluginCall& call) {
                                        call.responder.reject(
                                            "No process with this pid was started by the shell "
                                            "plugin");
                                      }),
                   })
          .handler();
  // The runs end with their time limit, and with the program (the runner's processes do not
  // outlive it).
  return plugin;
}

}  // namespace qdrc::shell
