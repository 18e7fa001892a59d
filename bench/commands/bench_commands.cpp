// Round trips of page calls through the console, as the page sees them: from writing the call
// line to reading its answer line. Prints the median and the 99th percentile per command, and
// the median until the console client has also parsed the line. First,
// in this process, the job-list writer alone on 1,000 records, beside nlohmann building and
// dumping the same records and parsing the answer, as yardsticks.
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
#include "jobs/records.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

using qdrc::bench::percentile;

// Round trips in microseconds: to the answer line read, and to that line parsed by the console
// client (nlohmann), which a page does not pay in C++.
struct RoundTrips {
  std::vector<double> line;
  std::vector<double> parsed;
};

double micros_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// Sequential calls, one in flight at a time.
RoundTrips measure(qdrc::test::ConsoleClient& console, const std::string& cmd, const json& args,
                   int rounds) {
  RoundTrips trips;
  trips.line.reserve(static_cast<std::size_t>(rounds));
  trips.parsed.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto reply = console.call(cmd, args, std::chrono::seconds(30));
    auto end = Clock::now();
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), reply.value.dump().c_str());
      std::exit(1);
    }
    trips.line.push_back(micros_between(start, reply.received));
    trips.parsed.push_back(micros_between(start, end));
  }
  return trips;
}

void report(const char* what, const RoundTrips& trips) {
  std::printf("%-44s rounds %5zu  median %9.1f us  p99 %9.1f us  (parsed: median %9.1f us)\n", what,
              trips.line.size(), percentile(trips.line, 0.5), percentile(trips.line, 0.99),
              percentile(trips.parsed, 0.5));
}

// Records shaped like the ones the round trips below list: queued, with a message, no error.
std::vector<qdrc::JobRecord> queued_records(const fs::path& dir, int count) {
  std::vector<qdrc::JobRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    qdrc::JobRecord record;
    char id[40];
    std::snprintf(id, sizeof id, "%08x-2a4d-4f1e-9c3b-7d5e8a1f2c4b", static_cast<unsigned>(i));
    record.job_id = id;
    record.settings.input_path = (dir / ("film-" + std::to_string(i) + ".mkv")).string();
    record.settings.output_path =
        (dir / ("film-" + std::to_string(i) + ".quillbrook-drc.mkv")).string();
    record.settings.preset = "balanced";
    record.message = "Queued with balanced preset";
    records.push_back(std::move(record));
  }
  return records;
}

// Microseconds per call of `write` over `rounds` calls; `bytes` gets the size of one answer.
template <class Write>
std::vector<double> measure_in_process(int rounds, std::size_t& bytes, Write write) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const std::string text = write();
    auto end = Clock::now();
    bytes = text.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return micros;
}

std::string nlohmann_records(const std::vector<qdrc::JobRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json o;
    o["job_id"] = r.job_id;
    o["input_path"] = r.settings.input_path;
    o["output_path"] = r.settings.output_path;
    o["preset"] = r.settings.preset;
    o["status"] = std::string(qdrc::job_status_name(r.status));
    o["progress"] = r.progress;
    o["message"] = r.message ? nlohmann::ordered_json(*r.message) : nullptr;
    o["error"] = r.error ? nlohmann::ordered_json(*r.error) : nullptr;
    o["boost_offset"] = r.settings.boost_offset;
    o["dialogue_boost"] = r.settings.dialogue_boost;
    o["listening_mode"] = r.settings.listening_mode;
    o["audio_stream_index"] = r.settings.audio_stream_index
                                  ? nlohmann::ordered_json(*r.settings.audio_stream_index)
                                  : nullptr;
    o["resumable"] = r.resumable;
    list.push_back(std::move(o));
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void report_writer(const char* what, const std::vector<double>& micros, std::size_t bytes) {
  std::printf("%-44s rounds %5zu  median %9.1f us  p99 %9.1f us  (%zu bytes)\n", what,
              micros.size(), percentile(micros, 0.5), percentile(micros, 0.99), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (rounds <= 0) rounds = 1000;

  fs::path dir = fs::temp_directory_path() / ("qdrc-bench-commands-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  {
    const std::vector<qdrc::JobRecord> records = queued_records(dir, 1000);
    std::size_t bytes = 0;
    measure_in_process(50, bytes, [&] { return qdrc::serialize_job_records(records); });
    report_writer(
        "serialize_job_records (1,000 records)",
        measure_in_process(rounds, bytes, [&] { return qdrc::serialize_job_records(records); }),
        bytes);
    report_writer("nlohmann build + dump (same records)",
                  measure_in_process(rounds, bytes, [&] { return nlohmann_records(records); }),
                  bytes);
    // What reading the answer costs the receiving side (the console client parses each line).
    const std::string answer = qdrc::serialize_job_records(records);
    report_writer("nlohmann parse of that answer",
                  measure_in_process(rounds, bytes,
                                     [&] {
                                       auto value = json::parse(answer);
                                       return std::string(value.is_array() ? "" : "?");
                                     }),
                  answer.size());
  }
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
