// Pass 1 and the encode of a job as the job runs them (the same argument lists and the same
// processes joined by pipes: the decode stage, the DRC graph, then loudnorm in pass 1 and the
// rest of the graph with the codec and the container in the encode), against
// the graph as it was (kept here as text, one process reading the file), against the graph whole
// in one process behind the decode stage, and against a loudnorm-only two-pass run to the same
// codec, on generated films. Prints per pass the wall and CPU time (all processes) and the peak
// RSS of each FFmpeg child (wait4), the ratios, the outputs' loudness, true peak and LRA, the
// null tests of the outputs, and pass 1 measured by ebur128 instead of loudnorm.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "base/text/text.hpp"
#include "generated_media.hpp"
#include "jobs/decode_stage_runs.hpp"
#include "jobs/first_pass.hpp"
#include "media/decode_stage.hpp"
#include "media/encode.hpp"
#include "media/probe.hpp"

namespace fs = std::filesystem;
using namespace qdrc;

namespace {

struct Child {
  double wall = 0, cpu = 0, rss_mb = 0;
  int status = -1;
  std::string err;
};

// A run of processes joined by pipes as the job's runner joins them (each one's standard output
// the next one's standard input), the last one's standard error in `log`: the wall time of the
// whole, the CPU time of all, the largest peak RSS of one, and each child's own figures.
struct Chain {
  Child whole;
  std::vector<Child> each;
};

double cpu_of(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A chain started and not yet collected: its pids in the chain's order.
struct Started {
  std::vector<pid_t> pids;
  fs::path log;
  std::chrono::steady_clock::time_point start;
  Chain chain;
  std::size_t left = 0;
};

// Starts the chain's processes joined by pipes, each at `niceness` (the job's linear reading
// runs below the normal priority).
Started start_chain(const std::vector<std::vector<std::string>>& argvs, const fs::path& log,
                    int niceness = 0) {
  Started started;
  started.log = log;
  started.start = std::chrono::steady_clock::now();
  int input = -1;
  for (std::size_t k = 0; k < argvs.size(); ++k) {
    const bool last = k + 1 == argvs.size();
    int joined[2] = {-1, -1};
    if (!last && pipe2(joined, O_CLOEXEC) != 0) break;
    if (!last) (void)fcntl(joined[1], F_SETPIPE_SZ, 1024 * 1024);
    const fs::path err = last ? log : fs::path(log.string() + "." + std::to_string(k));
    const pid_t pid = fork();
    if (pid == 0) {
      if (niceness > 0) (void)setpriority(PRIO_PROCESS, 0, niceness);
      FILE* errf = std::fopen(err.c_str(), "w");
      if (errf) dup2(fileno(errf), 2);
      FILE* null = std::fopen("/dev/null", "r+");
      dup2(input >= 0 ? input : fileno(null), 0);
      dup2(last ? fileno(null) : joined[1], 1);
      std::vector<char*> args;
      for (const auto& a : argvs[k]) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    started.pids.push_back(pid);
    if (input >= 0) close(input);
    if (!last) close(joined[1]);
    input = last ? -1 : joined[0];
  }
  started.chain.each.resize(started.pids.size());
  started.left = started.pids.size();
  return started;
}

// Notes the end of `pid` if it is one of the chain's; true when it was its last tool.
bool note_end(Started& s, pid_t pid, int status, const struct rusage& usage) {
  for (std::size_t k = 0; k < s.pids.size(); ++k) {
    if (s.pids[k] != pid) continue;
    Child& c = s.chain.each[k];
    c.status = status;
    c.cpu = cpu_of(usage);
    c.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
    s.chain.whole.cpu += c.cpu;
    s.chain.whole.rss_mb = std::max(s.chain.whole.rss_mb, c.rss_mb);
    s.pids[k] = -pid;  // collected
    --s.left;
    if (s.left == 0) {
      s.chain.whole.wall = c.wall;
      s.chain.whole.err = read_text(s.log);
      const Child& sink = s.chain.each.back();
      s.chain.whole.status = sink.status;
      for (const Child& each : s.chain.each) {
        if (each.status != 0) s.chain.whole.status = each.status;
      }
    }
    return k + 1 == s.pids.size();
  }
  return false;
}

void kill_chain(const Started& s) {
  for (const pid_t pid : s.pids) {
    if (pid > 0) kill(pid, SIGKILL);
  }
}

Chain run_chain(const std::vector<std::vector<std::string>>& argvs, const fs::path& log) {
  Started started = start_chain(argvs, log);
  while (started.left > 0) {
    struct rusage usage {};
    int status = 0;
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) break;
    note_end(started, pid, status, usage);
  }
  return started.chain;
}

// One process, its standard error in `log`: wall, CPU and peak RSS from wait4.
Child run(const std::vector<std::string>& argv, const fs::path& log) {
  return run_chain({argv}, log).whole;
}

// Pass 1 as the job runs it (jobs/first_pass.hpp): loudnorm's measuring pass and the linear
// reading at once, the first to settle the question ending the other. `chain` is the one whose
// values the job takes, `other` the one it ended (or that ended unanswered); the wall time is
// until both have been collected, the CPU time that of both.
struct FirstPass {
  Chain chain, other;
  bool linear_won = false;
  double wall = 0, cpu = 0;
};

FirstPass run_first_pass(const std::vector<std::vector<std::string>>& measuring,
                         const std::vector<std::vector<std::string>>& linear, const fs::path& log) {
  const auto start = std::chrono::steady_clock::now();
  Started m = start_chain(measuring, log);
  Started l = start_chain(linear, fs::path(log.string() + ".linear"), kLinearReadingNiceness);
  bool linear_settles = false;
  while (m.left > 0 || l.left > 0) {
    struct rusage usage {};
    int status = 0;
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) break;
    if (note_end(m, pid, status, usage)) {
      kill_chain(l);
    } else if (note_end(l, pid, status, usage) && status == 0 && m.left > 0) {
      Result<LoudnormMeasurement> read =
          parse_loudnorm_json(read_text(fs::path(log.string() + ".linear")));
      if (read && second_pass_is_linear(*read, kLinearReadingMargin)) {
        linear_settles = true;
        kill_chain(m);
      }
    }
  }
  FirstPass pass;
  pass.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pass.cpu = m.chain.whole.cpu + l.chain.whole.cpu;
  pass.linear_won = linear_settles && m.chain.whole.status != 0;
  pass.chain = pass.linear_won ? l.chain : m.chain;
  pass.other = pass.linear_won ? m.chain : l.chain;
  return pass;
}

std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "ffmpeg");
  return args;
}

// The three-band section as the job ran it before the rate was pinned and the end mended.
std::string reference_graph(std::string text) {
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace(":t=0:o=0.20:b=1", ":t=0.001:o=0.20:b=1");
  replace("[mi_p][lo_p][hi_p]amix=inputs=3:normalize=0:duration=first:weights=1.12 0.92 0.92",
          "[lo_p][mi_p][hi_p]amix=inputs=3:normalize=0:weights=0.92 1.12 0.92");
  const std::size_t pin = text.find(",aformat=sample_rates=");
  if (pin != std::string::npos) text.erase(pin, text.find('[', pin) - pin);
  return text;
}

struct Measured {
  double i = NAN, tp = NAN, lra = NAN;
};

double after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.rfind(marker);
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

double first_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

Measured meter(const fs::path& file, const fs::path& log) {
  const Child c = run({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-map", "0:a:0",
                       "-af", "ebur128=peak=true", "-f", "null", "-"},
                      log);
  return {after(c.err, "I:"), after(c.err, "Peak:"), after(c.err, "LRA:")};
}

// The largest sample difference of two outputs' audio (dBFS), over the whole file: -inf when
// every sample is the same.
double null_test(const fs::path& a, const fs::path& b, const fs::path& log) {
  const Child c = run(
      {"ffmpeg", "-hide_banner", "-nostdin", "-i", a.string(), "-i", b.string(), "-filter_complex",
       "[0:a]aformat=sample_fmts=dbl[a];[1:a]aformat=sample_fmts=dbl,aeval=-val(ch):c=same[n];"
       "[a][n]amix=inputs=2:normalize=0,astats=measure_perchannel=none:measure_overall=Peak_level",
       "-f", "null", "-"},
      log);
  return after(c.err, "Peak level dB:");
}

// How a variant runs: the graph as it was, one process reading the file; the graph whole behind
// the decode stage; the job's chain (decode stage, DRC graph, loudnorm or the encode); loudnorm
// alone, one process.
enum class Kind { reference, staged, chained, plain };

struct Film {
  fs::path path;
  MediaInfo media;
  AudioStreamInfo stream;
};

struct Outcome {
  Chain pass1, pass2;
  // The job's pass 1 (Kind::chained): the reading the job ended, and which one it used; and the
  // measuring pass run alone (how pass 1 ran before the linear reading).
  std::optional<FirstPass> first;
  Chain measuring_alone;
  Measured out;
  fs::path output;
  std::optional<LoudnormMeasurement> measured;
};

// The argument lists of a chained pass, each with its program, in the chain's order.
std::vector<std::vector<std::string>> argvs_of(const ChainedPass& chained) {
  std::vector<std::vector<std::string>> argvs;
  for (const PipedSource& stage : chained.stages) argvs.push_back(with_program(stage.args));
  argvs.push_back(with_program(chained.sink_args));
  return argvs;
}

std::vector<std::vector<std::string>> pass1_chain(Kind kind, const FilterGraph& p1,
                                                  const Film& film, const AudioStreamInfo& out) {
  if (kind == Kind::reference || kind == Kind::plain) {
    return {{"ffmpeg", "-hide_banner", "-nostdin", "-i", film.path.string(), "-vn", "-sn", "-dn",
             "-filter_complex", p1.text, "-map", "[" + p1.label + "]", "-f", "null", "-"}};
  }
  const PipedSource decode = decode_stage_source(film.path.string(), film.stream);
  const ChainedPass chained =
      chained_pass1(decode, film.stream,
                    kind == Kind::chained ? std::optional<AudioStreamInfo>(out) : std::nullopt, p1);
  return argvs_of(chained);
}

std::vector<std::vector<std::string>> pass2_chain(Kind kind, const FilterGraph& p2,
                                                  const Film& film, const AudioStreamInfo& out,
                                                  const fs::path& output) {
  const std::string in = film.path.string();
  if (kind == Kind::reference || kind == Kind::plain) {
    return {
        with_program(build_encode_args(in, output.string(), film.media, out, p2.text, p2.label))};
  }
  const EncodeArgs args = [&](const FilterGraph& audio) {
    return build_encode_args(in, output.string(), film.media, out, audio.text, audio.label);
  };
  const ChainedPass chained = chained_encode(
      decode_stage_source(in, film.stream), in, film.stream,
      kind == Kind::chained ? std::optional<AudioStreamInfo>(out) : std::nullopt, p2, args);
  return argvs_of(chained);
}

Outcome run_variant(const std::string& name, Kind kind, const FilterGraph& graph, const Film& film,
                    const AudioStreamInfo& out, const fs::path& dir) {
  Outcome o;
  const FilterGraph p1 = build_first_pass_filter(graph, false);
  if (kind == Kind::chained) {
    o.first = run_first_pass(pass1_chain(kind, p1, film, out),
                             pass1_chain(kind, build_linear_measure_filter(graph), film, out),
                             dir / (name + "-p1.log"));
    o.pass1 = o.first->chain;
    o.pass1.whole.wall = o.first->wall;
    o.pass1.whole.cpu = o.first->cpu;
    o.measuring_alone = run_chain(pass1_chain(kind, p1, film, out), dir / (name + "-p1-alone.log"));
  } else {
    o.pass1 = run_chain(pass1_chain(kind, p1, film, out), dir / (name + "-p1.log"));
  }
  Result<LoudnormMeasurement> m = parse_loudnorm_json(o.pass1.whole.err);
  if (!m) return o;
  o.measured = *m;
  const std::optional<FilterGraph> p2 = build_second_pass_filter(graph, *m);
  if (!p2) return o;
  o.output = dir / (name + ".mkv");
  o.pass2 = run_chain(pass2_chain(kind, *p2, film, out, o.output), dir / (name + "-p2.log"));
  o.out = meter(o.output, dir / (name + "-meter.log"));
  return o;
}

// Each child's peak RSS (MB) and CPU time (s), in the chain's order.
std::string rss_list(const Chain& chain) {
  std::string text;
  for (const Child& c : chain.each) {
    if (!text.empty()) text += " ";
    char part[48];
    std::snprintf(part, sizeof part, "%.0f/%.1f", c.rss_mb, c.cpu);
    text += part;
  }
  return text;
}

void print_pass(const char* pass, const Chain& ref, const Chain& staged, const Chain& now,
                const Chain& plain) {
  std::printf(
      "  %s  today %6.1f s wall %6.1f s CPU %5.0f MB | decode+graph %6.1f s %6.1f s [%s MB/s] |"
      " new %6.1f s %6.1f s [%s MB/s] | loudnorm-only %6.1f s %6.1f s %5.0f MB |"
      " new/today %.2f new/decode+graph %.2f\n",
      pass, ref.whole.wall, ref.whole.cpu, ref.whole.rss_mb, staged.whole.wall, staged.whole.cpu,
      rss_list(staged).c_str(), now.whole.wall, now.whole.cpu, rss_list(now).c_str(),
      plain.whole.wall, plain.whole.cpu, plain.whole.rss_mb,
      ref.whole.wall > 0 ? now.whole.wall / ref.whole.wall : NAN,
      staged.whole.wall > 0 ? now.whole.wall / staged.whole.wall : NAN);
}

// How the job's pass 1 values differ from the measuring pass's (the linear reading's loudness
// is a few hundredths apart, which moves one gain by as much).
std::string pass1_difference(const LoudnormMeasurement& measuring,
                             const LoudnormMeasurement& used) {
  const auto diff = [](const std::string& a, const std::string& b) {
    return std::atof(b.c_str()) - std::atof(a.c_str());
  };
  char text[160];
  std::snprintf(text, sizeof text,
                ", pass 1 values: I %+.2f TP %+.2f LRA %+.2f vs the measuring pass",
                diff(measuring.input_i, used.input_i), diff(measuring.input_tp, used.input_tp),
                diff(measuring.input_lra, used.input_lra));
  return text;
}

// What loudnorm's second pass says it did (" Linear" or " Dynamic"), from its summary.
std::string normalization_type(const Chain& encode) {
  const std::string& err = encode.whole.err;
  const std::string marker = "Normalization Type:";
  const std::size_t at = err.rfind(marker);
  if (at == std::string::npos) return " ?";
  const std::size_t from = err.find_first_not_of(' ', at + marker.size());
  const std::size_t to = err.find_first_of(" \r\n", from);
  return from == std::string::npos ? " ?" : " " + err.substr(from, to - from);
}

// loudnorm's second pass runs linear when the measured peak, moved by the gain to the target,
// stays under the true-peak target and the measured range is within the target range (7 LU).
bool linear_choice(double i, double tp, double lra) {
  return tp + (-23.0 - i) <= -2.0 && lra <= 7.0;
}

// Pass 1 measured by ebur128 (true peak on) on the job's DRC graph process, beside loudnorm's
// reading of the same graph; then pass 2 from the ebur128 values (offset 0: loudnorm's linear
// mode does not use it), its output beside the one from loudnorm's values.
void compare_ebur128(const std::string& name, const FilterGraph& graph, const Film& film,
                     const AudioStreamInfo& out, const Outcome& loudnorm, const fs::path& dir) {
  const FilterGraph metered{graph.text + ";[" + graph.label + "]ebur128=peak=true[lnout]", "lnout"};
  const Chain c =
      run_chain(pass1_chain(Kind::chained, metered, film, out), dir / (name + "-r128.log"));
  const std::size_t summary = c.whole.err.rfind("Summary:");
  const std::string tail = summary == std::string::npos ? "" : c.whole.err.substr(summary);
  const double i = first_after(tail, "I:");
  const double thresh = first_after(tail, "Threshold:");
  const double lra = after(tail, "LRA:");
  const double tp = after(tail, "Peak:");
  const LoudnormMeasurement& m = *loudnorm.measured;
  const double li = std::atof(m.input_i.c_str());
  const double ltp = std::atof(m.input_tp.c_str());
  const double llra = std::atof(m.input_lra.c_str());
  const double lth = std::atof(m.input_thresh.c_str());
  std::printf(
      "  pass 1 by ebur128: %.1f s wall %.1f s CPU (loudnorm %.1f s %.1f s) | I %+.2f TP %+.2f "
      "LRA %+.2f thresh %+.2f vs loudnorm | pass 2 %s (loudnorm: %s)\n",
      c.whole.wall, c.whole.cpu, loudnorm.pass1.whole.wall, loudnorm.pass1.whole.cpu, i - li,
      tp - ltp, lra - llra, thresh - lth, linear_choice(i, tp, lra) ? "linear" : "dynamic",
      linear_choice(li, ltp, llra) ? "linear" : "dynamic");
  LoudnormMeasurement r128;
  r128.input_i = format_fixed(i, 1);
  r128.input_tp = format_fixed(tp, 1);
  r128.input_lra = format_fixed(lra, 1);
  r128.input_thresh = format_fixed(thresh, 1);
  r128.target_offset = "0.00";
  const std::optional<FilterGraph> p2 = build_second_pass_filter(graph, r128);
  if (!p2 || loudnorm.output.empty()) return;
  const fs::path output = dir / (name + "-r128.mkv");
  const Chain encode =
      run_chain(pass2_chain(Kind::chained, *p2, film, out, output), dir / (name + "-r128-p2.log"));
  const Measured got = meter(output, dir / (name + "-r128-meter.log"));
  const std::string type = normalization_type(encode);
  std::printf(
      "  output from ebur128's pass 1 vs loudnorm's: I %+.2f TP %+.2f LRA %+.2f, null test %.1f "
      "dBFS, pass 2 type%s\n",
      got.i - loudnorm.out.i, got.tp - loudnorm.out.tp, got.lra - loudnorm.out.lra,
      null_test(output, loudnorm.output, dir / (name + "-r128-null.log")), type.c_str());
}

struct Case {
  std::string name;
  int channels;
  std::string mode;
};

void run_case(const Case& c, const Film& film, const fs::path& dir) {
  FilterOptions options;
  options.channels = static_cast<std::uint32_t>(c.channels);
  options.channel_layout =
      c.channels == 6 ? std::optional<std::string>("5.1") : std::optional<std::string>("stereo");
  options.sample_rate = film.stream.sample_rate;
  options.stereo_output = c.mode == "stereo";
  const FilterGraph now = build_filter_graph(options, film.stream.index);
  AudioStreamInfo out = film.stream;
  out.channels = filter_graph_output_channels(options);
  out.channel_layout = filter_graph_output_layout(options);
  const std::string plain_graph = "[0:" + std::to_string(film.stream.index) + "]anull[aout]";
  const Outcome ref = run_variant(c.name + "-today", Kind::reference,
                                  {reference_graph(now.text), now.label}, film, out, dir);
  const Outcome staged = run_variant(c.name + "-staged", Kind::staged, now, film, out, dir);
  const Outcome fresh = run_variant(c.name + "-new", Kind::chained, now, film, out, dir);
  AudioStreamInfo plain_out = film.stream;
  const Outcome plain =
      run_variant(c.name + "-loudnorm", Kind::plain, {plain_graph, "aout"}, film, plain_out, dir);
  std::printf(
      "%s (new: %zu + %zu processes, second pass%s; pass 1 from %s)\n", c.name.c_str(),
      fresh.pass1.each.size(), fresh.pass2.each.size(), normalization_type(fresh.pass2).c_str(),
      fresh.first && fresh.first->linear_won ? "the linear reading, the measuring pass ended"
                                             : "the measuring pass");
  print_pass("pass 1", ref.pass1, staged.pass1, fresh.pass1, plain.pass1);
  if (fresh.first) {
    std::printf(
        "          new: the other reading %.1f s %.1f s CPU [%s MB/s] (CPU counted above)\n",
        fresh.first->other.whole.wall, fresh.first->other.whole.cpu,
        rss_list(fresh.first->other).c_str());
    const double alone = fresh.measuring_alone.whole.wall;
    std::printf(
        "          the measuring pass alone (pass 1 before the linear reading) %.1f s %.1f s CPU: "
        "new/alone %.2f\n",
        alone, fresh.measuring_alone.whole.cpu, alone > 0 ? fresh.pass1.whole.wall / alone : NAN);
  }
  print_pass("pass 2", ref.pass2, staged.pass2, fresh.pass2, plain.pass2);
  const double job_ref = ref.pass1.whole.wall + ref.pass2.whole.wall;
  const double job_staged = staged.pass1.whole.wall + staged.pass2.whole.wall;
  const double job_new = fresh.pass1.whole.wall + fresh.pass2.whole.wall;
  const double job_plain = plain.pass1.whole.wall + plain.pass2.whole.wall;
  std::printf(
      "  job wall: today %.1f s, decode+graph %.1f s, new %.1f s (%.2f x today, %.2f x "
      "decode+graph, %.2f x loudnorm-only %.1f s)\n",
      job_ref, job_staged, job_new, job_new / job_ref, job_new / job_staged, job_new / job_plain,
      job_plain);
  std::printf(
      "  output: today I %.1f TP %.1f LRA %.1f | new I %.1f TP %.1f LRA %.1f |"
      " difference I %+.1f TP %+.1f LRA %+.1f\n",
      ref.out.i, ref.out.tp, ref.out.lra, fresh.out.i, fresh.out.tp, fresh.out.lra,
      fresh.out.i - ref.out.i, fresh.out.tp - ref.out.tp, fresh.out.lra - ref.out.lra);
  if (!staged.output.empty() && !fresh.output.empty()) {
    std::printf("  null test new - decode+graph (same filters): peak difference %.1f dBFS%s\n",
                null_test(fresh.output, staged.output, dir / (c.name + "-null2.log")),
                staged.measured == fresh.measured
                    ? ", pass 1 values identical"
                    : pass1_difference(*staged.measured, *fresh.measured).c_str());
  }
  if (!ref.output.empty() && !fresh.output.empty()) {
    std::printf(
        "  null test new - today: peak difference %.1f dBFS (the graph's end and its "
        "threshold changed, so not expected to be silent)\n",
        null_test(fresh.output, ref.output, dir / (c.name + "-null.log")));
  }
  if (fresh.measured) compare_ebur128(c.name, now, film, out, fresh, dir);
}

std::optional<Film> probe(const fs::path& path, const fs::path& dir) {
  const fs::path json = dir / (path.filename().string() + ".json");
  const std::string command = "ffprobe -v quiet -print_format json -show_format -show_streams '" +
                              path.string() + "' > '" + json.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(json);
  std::stringstream text;
  text << in.rdbuf();
  Result<MediaInfo> media = parse_ffprobe_output(path.string(), text.str());
  if (!media || !media->audio) return std::nullopt;
  Film film;
  film.path = path;
  film.media = *media;
  film.stream = *media->audio;
  return film;
}

bool make(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "/dev/null").status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  const fs::path dir = fs::temp_directory_path() / ("bench-loudness-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path surround = dir / "film51.mkv";
  const fs::path stereo = dir / "film20.mkv";
  // A level that swings over a minute, as a film's quiet and loud scenes do: the graph's output
  // keeps a loudness range beyond loudnorm's target, so its second pass follows the level.
  const fs::path swinging = dir / "film51swing.mkv";
  const std::vector<std::string> video = {"-f", "lavfi", "-i", test::video_source(seconds)};
  const std::vector<std::string> surround_audio = {"-f", "lavfi", "-i",
                                                   test::surround_noise_source(seconds)};
  const std::vector<std::string> stereo_audio = {"-f", "lavfi", "-i", test::noise_source(seconds)};
  const std::vector<std::string> swinging_audio = {
      "-f", "lavfi", "-i",
      test::surround_noise_source(seconds) +
          ",volume=eval=frame:volume='0.05+0.95*(0.5+0.5*sin(2*PI*t/60))'"};
  const std::vector<std::string> surround_codec = {"-c:a", "ac3", "-b:a", "448k",
                                                   surround.string()};
  const std::vector<std::string> swinging_codec = {"-c:a", "ac3", "-b:a", "448k",
                                                   swinging.string()};
  const std::vector<std::string> stereo_codec = {"-ac",  "2",    "-c:a",         "ac3",
                                                 "-b:a", "192k", stereo.string()};
  const bool made =
      make(test::joined(
          test::joined(test::joined(video, surround_audio), test::fast_video_codec_args()),
          surround_codec)) &&
      make(test::joined(
          test::joined(test::joined(video, stereo_audio), test::fast_video_codec_args()),
          stereo_codec)) &&
      make(test::joined(
          test::joined(test::joined(video, swinging_audio), test::fast_video_codec_args()),
          swinging_codec));
  if (!made) {
    std::fprintf(stderr, "could not make the films in %s\n", dir.c_str());
    return 1;
  }
  const std::optional<Film> surround_film = probe(surround, dir);
  const std::optional<Film> stereo_film = probe(stereo, dir);
  const std::optional<Film> swinging_film = probe(swinging, dir);
  if (!surround_film || !stereo_film || !swinging_film) {
    std::fprintf(stderr, "could not probe the films in %s\n", dir.c_str());
    return 1;
  }
  const char* only = std::getenv("BENCH_CASE");
  const auto wanted = [&](const char* name) { return only == nullptr || std::strstr(name, only); };
  std::printf("films of %.0f s, balanced preset, outputs .mkv in the job's codec\n", seconds);
  if (wanted("5.1 surround")) run_case({"5.1 surround", 6, "surround"}, *surround_film, dir);
  if (wanted("5.1 stereo")) run_case({"5.1 stereo", 6, "stereo"}, *surround_film, dir);
  if (wanted("2.0 surround")) run_case({"2.0 surround", 2, "surround"}, *stereo_film, dir);
  if (wanted("5.1 swinging surround")) {
    run_case({"5.1 swinging surround", 6, "surround"}, *swinging_film, dir);
  }
  fs::remove_all(dir);
  return 0;
}
