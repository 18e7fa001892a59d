// qdrc-ipc-console: the command layer without the window, for tests and benchmarks.
//
// Plays the desktop shell's part: builds the application state as the setup hook does, reads
// one call per line on standard input
//     {"id": <any JSON>, "cmd": "<name>", "args": {...}}        (or "raw": "<text>" in place of
//                                                                 "args": a bytes payload)
// hands it to the dispatcher, and writes one line per answer and per event on standard output:
//     {"id": <id>, "ok": <result>}   {"id": <id>, "err": <rejection>}
//     {"event": "<name>", "payload": <payload>}
// A line that is not such a call is answered {"id": <id or null>, "err": "<reason>"}.
// Output lines never interleave. When standard input ends, the console waits until every call
// it started has answered, stops the queue, kills the tool processes still running, waits
// briefly for the stopped runs to remove their partial files and exits 0. SIGTERM, SIGINT and
// SIGHUP take the same way out at once, without waiting for open calls, and the console exits
// with 128 plus the signal's number, as a shell reports a program the signal ended.
// The local data folder is default_app_local_data_dir() (tests point XDG_DATA_HOME at a temporary
// folder); ffmpeg and ffprobe are looked up beside this program. QDRC_CONSOLE_QUERY_TIME_LIMIT_MS
// shortens the runner's query time limit for tests (the time limit of probes, the stall limit
// of analysis and preview runs).
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/async/runtime.hpp"
#include "base/program/allocator.hpp"
#include "base/program/app_handle.hpp"
#include "commands/commands.hpp"
#include "input.hpp"
#include "jobs/control.hpp"

namespace {

using qdrc::AppError;
using qdrc::Result;
using qdrc::Status;

// Standard output, one whole line per write.
class LineWriter {
 public:
  void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

std::string dump_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class ConsoleAppHandle final : public qdrc::AppHandle {
 public:
  explicit ConsoleAppHandle(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}

  Status emit(std::string_view event, std::string payload_json) override {
    std::string line = "{\"event\":";
    line += dump_value(nlohmann::json(std::string(event)));
    line += ",\"payload\":";
    line += payload_json;
    line += '}';
    out_->write_line(std::move(line));
    return {};
  }

  Result<std::filesystem::path> app_local_data_dir() const override {
    return qdrc::default_app_local_data_dir();
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

// The calls started and not yet answered.
class OpenCalls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) all_done_.notify_all();
  }
  // True when every call has answered within `limit`.
  bool wait_all_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  long count_ = 0;
};

std::string answer_line(const std::string& id_text, bool ok, const std::string& json) {
  std::string line;
  // Long answers (a long job list) are copied once, with room for the line end.
  line.reserve(id_text.size() + json.size() + 16);
  line += "{\"id\":";
  line += id_text;
  line += ok ? ",\"ok\":" : ",\"err\":";
  line += json;
  line += '}';
  return line;
}

// One request line: the id's JSON text, the command name and the payload, or the reason why the
// line is not a call.
struct Request {
  std::string id_text = "null";
  std::string command;
  qdrc::InvokePayload payload;
  std::string refusal;
};

// As deep as the command layer's own reader goes. The parse itself is not recursive, but
// writing the id back (and every other walk of the tree) is: a line nested deeper could exhaust
// the stack.
constexpr int kMaxRequestDepth = 128;

Request read_request(const std::string& line) {
  using Event = nlohmann::json::parse_event_t;
  Request request;
  bool too_deep = false;
  // The request's id as soon as it is whole, so that a line refused for its depth, or for any
  // other fault found after the id (a number out of range, a lone surrogate), is still answered
  // under its id (a client waits for it).
  bool in_id = false;
  std::optional<std::string> early_id;
  auto depth_check = [&](int depth, Event event, nlohmann::json& parsed) {
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (opens && depth >= kMaxRequestDepth) too_deep = true;
    if (depth == 1 && !too_deep) {
      if (event == Event::key) {
        in_id = parsed == "id";
      } else if (in_id && (event == Event::value || event == Event::array_end ||
                           event == Event::object_end)) {
        early_id = dump_value(parsed);
        in_id = false;
      }
    }
    // Nothing below the limit is kept, so the discarded parts stay shallow.
    return !too_deep;
  };
  auto value = nlohmann::json::parse(line, depth_check, false);
  if (too_deep) {
    if (early_id) request.id_text = std::move(*early_id);
    request.refusal =
        "request line nests deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    return request;
  }
  if (value.is_discarded() || !value.is_object()) {
    if (value.is_discarded() && early_id) request.id_text = std::move(*early_id);
    request.refusal = "request line is not a JSON object";
    return request;
  }
  if (auto id = value.find("id"); id != value.end()) request.id_text = dump_value(*id);
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    request.refusal = "request line has no \"cmd\" text";
    return request;
  }
  request.command = cmd->get<std::string>();
  if (auto raw = value.find("raw"); raw != value.end()) {
    if (!raw->is_string()) {
      request.refusal = "request line's \"raw\" is not a text";
      return request;
    }
    request.payload = qdrc::InvokePayload::raw_bytes(raw->get<std::string>());
  } else if (auto args = value.find("args"); args != value.end()) {
    request.payload = qdrc::InvokePayload(std::move(*args));
  }
  return request;
}

// Stops what the calls left running (a queue runner outlives the start_queue call that started
// it): no further job starts, runs stop at their next check, running tool processes are killed.
// The pool still runs meanwhile, so a killed run can remove its partial output before the pool
// stops; abandoned there, it would leave the file behind.
void stop_leftover_work(const qdrc::AppState& state) {
  (void)qdrc::stop_jobs_for_exit(*state.job_manager, *state.runner);
}

// Tests that wait for a time limit to pass shorten the runner's query time limit with
// QDRC_CONSOLE_QUERY_TIME_LIMIT_MS (a positive number of milliseconds).
void apply_test_time_limit(qdrc::FfmpegRunner& runner) {
  const char* text = std::getenv("QDRC_CONSOLE_QUERY_TIME_LIMIT_MS");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end == '\0' && ms > 0) runner.set_query_time_limit(std::chrono::milliseconds(ms));
}

}  // namespace

int main() {
  // First: every thread started from here on inherits the blocked exit signals.
  qdrc::console::ConsoleInput input;
  qdrc::keep_large_blocks_for_reuse();
  std::signal(SIGPIPE, SIG_IGN);

  auto out = std::make_shared<LineWriter>();
  auto app = std::make_shared<ConsoleAppHandle>(out);
  auto sidecar_dir = qdrc::executable_dir();
  auto state = qdrc::setup_app_state(app, sidecar_dir ? *sidecar_dir : std::filesystem::path{});
  apply_test_time_limit(*state->runner);

  auto pool = std::make_unique<boost::asio::thread_pool>(qdrc::default_worker_count());
  OpenCalls open_calls;

  while (std::optional<std::string> next = input.next_line()) {
    const std::string& line = *next;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Request request = read_request(line);
    if (!request.refusal.empty()) {
      out->write_line(
          answer_line(request.id_text, false, qdrc::json_string_value(request.refusal)));
      continue;
    }
    open_calls.add();
    qdrc::dispatch_command(pool->get_executor(), state, app, request.command,
                           std::move(request.payload),
                           [out, &open_calls, id_text = request.id_text](qdrc::CommandAnswer a) {
                             out->write_line(answer_line(id_text, a.ok, a.json));
                             open_calls.done();
                           });
  }

  // After the end of the input the open calls are waited for; a signal meanwhile ends the wait.
  if (input.ending_signal() == 0) {
    while (!open_calls.wait_all_for(std::chrono::milliseconds(100)) && !input.take_signal()) {
    }
  }
  stop_leftover_work(*state);
  pool->stop();
  pool->join();
  // A run may have registered a process between the first sweep and the stop.
  state->runner->kill_all_children();
  // Calls still open (a signal ended the console) go with the pool, while what their answers
  // would use is still there.
  pool.reset();
  std::fflush(stdout);
  return input.ending_signal() == 0 ? 0 : 128 + input.ending_signal();
}
