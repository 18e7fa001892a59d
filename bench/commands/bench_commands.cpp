// Round trips of page calls through the console, as the page sees them: from writing the call
// line to reading its answer line. Prints the median and the 99th percentile per command.
//
//   bench_commands [rounds]      (default 1000 rounds per command)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

using qdrc::bench::percentile;

// Sequential calls, one in flight at a time; round trips in microseconds.
std::vector<double> measure(qdrc::test::ConsoleClient& console, const std::string& cmd,
                            const json& args, int rounds) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto reply = console.call(cmd, args, std::chrono::seconds(30));
    auto end = Clock::now();
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), reply.value.dump().c_str());
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return micros;
}

void report(const char* what, const std::vector<double>& micros) {
  std::printf("%-44s rounds %5zu  median %9.1f us  p99 %9.1f us\n", what, micros.size(),
              percentile(micros, 0.5), percentile(micros, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (rounds <= 0) rounds = 1000;

  fs::path dir = fs::temp_directory_path() / ("qdrc-bench-commands-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  {
    qdrc::test::ConsoleOptions options;
    options.data_home = dir / "data";
    options.keep_lines = false;
    qdrc::test::ConsoleClient console(options);
    if (!console.started()) {
      std::fprintf(stderr, "cannot start %s\n", options.program.c_str());
      return 1;
    }

    // 1,000 queued jobs (the inputs need not exist; their folder must be writable).
    json requests = json::array();
    for (int i = 0; i < 1000; ++i) {
      requests.push_back({{"input_path", (dir / ("film-" + std::to_string(i) + ".mkv")).string()},
                          {"preset", "balanced"}});
    }
    auto created = console.call("enqueue_jobs", {{"requests", requests}});
    if (!created.ok || created.value.size() != 1000) {
      std::fprintf(stderr, "enqueue failed: %s\n", created.value.dump().substr(0, 300).c_str());
      return 1;
    }

    measure(console, "pause_queue", json::object(), 50);  // warm-up
    report("list_jobs (1,000 jobs)", measure(console, "list_jobs", json::object(), rounds));
    report("validate_path_command (existing file)",
           measure(console, "validate_path_command", {{"path", dir.string()}}, rounds));
    report(
        "validate_path_command (missing file)",
        measure(console, "validate_path_command", {{"path", (dir / "none.mkv").string()}}, rounds));
    report("pause_queue (frame only)", measure(console, "pause_queue", json::object(), rounds));
    console.close_and_wait();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
