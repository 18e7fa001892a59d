// Helpers shared by the benchmarks: the bare child-process run that the project's own runner is
// measured against, and the timing figures the benchmarks print.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qdrc::bench {

using Clock = std::chrono::steady_clock;

// Runs `argv` (argv[0] a path) with standard input, output and error on pipes, drains both
// outputs into `out` and `err` (appending) until they end, and waits for the exit. Kept free of
// the project's own process code so it stays the yardstick. The exit code, or -1.
int run_direct(const std::vector<std::string>& argv, std::string& out, std::string& err);
// The same, with standard output thrown away.
int run_direct(const std::vector<std::string>& argv, std::string& err);

// The middle value; the mean of the two middle ones for an even count. `values` not empty.
double median(std::vector<double> values);

// Nearest-rank percentile, `p` in [0, 1]. `values` not empty.
double percentile(std::vector<double> values, double p);

// CPU seconds (user + system) of this process, all threads (RUSAGE_SELF), or of its reaped
// children (RUSAGE_CHILDREN).
double cpu_seconds(int who);

double seconds_since(Clock::time_point start);

}  // namespace qdrc::bench
