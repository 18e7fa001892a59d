#include "shell/plugins/shell_plugin.hpp"

#include <csignal>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>

#include "acl/execute_args.hpp"
#include "acl/scopes.hpp"
#include "ffmpeg/process.hpp"
#include "ffmpeg/process_output.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc::shell {

using nlohmann::json;

namespace {

// The processes the plugin runs, by pid.
struct Children {
  std::mutex mutex;
  std::map<int, std::shared_ptr<detail::ChildProcess>> running;
  std::map<int, bool> killed;

  void add(const std::shared_ptr<detail::ChildProcess>& child) {
    std::lock_guard lock(mutex);
    running[child->pid] = child;
  }
  bool was_killed_and_remove(int pid) {
    std::lock_guard lock(mutex);
    running.erase(pid);
    auto it = killed.find(pid);
    bool k = it != killed.end();
    if (k) killed.erase(it);
    return k;
  }
  bool kill(int pid) {
    std::lock_guard lock(mutex);
    auto it = running.find(pid);
    if (it == running.end()) return false;
    killed[pid] = true;
    (void)it->second->kill();
    return true;
  }
  void kill_all() {
    std::lock_guard lock(mutex);
    for (auto& [pid, child] : running) {
      killed[pid] = true;
      (void)child->kill();
    }
  }
};

Task<std::string> read_to_end(asio::posix::stream_descriptor& stream) {
  std::string data;
  char buffer[16384];
  while (true) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    data.append(buffer, n);
    if (ec) break;
  }
  co_return data;
}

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

Task<void> run_sidecar(std::filesystem::path executable, std::vector<std::string> args,
                       std::shared_ptr<Children> children, [[maybe_unused]] SlotHold slot,
                       Responder responder) {
  // The spawn puts the executable's path before `args` itself.
  auto spawned = spawn_process(executable, args);
  if (!spawned) {
    responder.reject("Failed to spawn " + executable.filename().string() + ": " +
                     spawned.error().reason);
    co_return;
  }
  SpawnedProcess process = std::move(spawned).value();
  // Nothing ever writes to the child: at end of input at once, a read of standard input cannot
  // keep a run (and its place) forever.
  process.stdin_write.reset();
  const int pid = process.process->pid;
  children->add(process.process);
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(executor, process.stdout_read.release());
  asio::posix::stream_descriptor err(executor, process.stderr_read.release());
  using namespace asio::experimental::awaitable_operators;
  auto [out_bytes, err_bytes] = co_await (read_to_end(out) && read_to_end(err));
  auto status = co_await wait_for_exit(process);
  const bool killed = children->was_killed_and_remove(pid);
  if (!status) {
    responder.reject("Failed to wait for " + executable.filename().string() + ": " +
                     status.error().reason);
    co_return;
  }
  json record;
  record["code"] = status.value() ? json(*status.value()) : json(nullptr);
  record["signal"] = !status.value() && killed ? json(SIGKILL) : json(nullptr);
  record["stdout"] = decode_utf8_lossy(out_bytes);
  record["stderr"] = decode_utf8_lossy(err_bytes);
  responder.resolve(std::move(record));
}

void execute(ShellRuntime& rt, const std::shared_ptr<Children>& children,
             const std::shared_ptr<acl::RunSlots>& slots, PluginCall& call) {
  const json& a = call.args;
  std::string program = text_arg(a, "program");
  std::vector<std::string> args;
  if (auto list = a.find("args"); list != a.end()) {
    if (list->is_string()) {
      args.push_back(list->get<std::string>());
    } else if (list->is_array()) {
      for (const auto& item : *list) {
        if (!item.is_string()) {
          call.responder.reject("invalid args for command execute: every argument must be a text");
          return;
        }
        args.push_back(item.get<std::string>());
      }
    }
  }
  bool sidecar = false;
  if (auto options = a.find("options"); options != a.end() && options->is_object()) {
    auto s = options->find("sidecar");
    sidecar = s != options->end() && s->is_boolean() && s->get<bool>();
  }
  auto allowed = acl::check_execute(call.command_scopes, program, sidecar, args);
  if (!allowed) {
    call.responder.reject(allowed.error().message);
    return;
  }
  if (auto shape = acl::check_execute_args(program, allowed.value().file_name, args); !shape) {
    call.responder.reject(shape.error().message);
    return;
  }
  if (auto denied = check_ffmpeg_args(args); !denied) {
    call.responder.reject(app_error_message(denied.error()));
    return;
  }
  auto dir = executable_dir();
  if (!dir) {
    call.responder.reject("Failed to load sidecar " + allowed.value().file_name + ": " +
                          app_error_message(dir.error()));
    return;
  }
  auto resolved = resolve_executable(*dir, allowed.value().file_name);
  if (!resolved) {
    call.responder.reject("Failed to load sidecar " + allowed.value().file_name + ": " +
                          resolved.error().reason);
    return;
  }
  if (!slots->take()) {
    call.responder.reject(acl::too_many_runs_text(program));
    return;
  }
  asio::co_spawn(rt.pool->get_executor(),
                 run_sidecar(std::move(resolved).value(), std::move(args), children,
                             SlotHold(slots), call.responder),
                 asio::detached);
}

}  // namespace

Plugin make_shell_plugin(const ShellRuntimePtr& runtime) {
  ShellRuntime* rt = runtime.get();
  auto children = std::make_shared<Children>();
  auto slots = std::make_shared<acl::RunSlots>();
  Plugin plugin;
  plugin.name = "shell";
  plugin.handle = [rt, children, slots](PluginCall& call) {
    if (call.command == "execute") {
      execute(*rt, children, slots, call);
      return true;
    }
    if (call.command == "kill") {
      auto pid = call.args.find("pid");
      if (pid == call.args.end() || !pid->is_number_integer() || !children->kill(pid->get<int>())) {
        call.responder.reject("No process with this pid was started by the shell plugin");
      } else {
        call.responder.resolve(nullptr);
      }
      return true;
    }
    return false;
  };
  plugin.on_exit = [children] { children->kill_all(); };
  return plugin;
}

}  // namespace qdrc::shell
