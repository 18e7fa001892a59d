// Pass 1 and the encode of a job, as the graph is now, against the graph as it was (kept here
// as text) and against a loudnorm-only two-pass run to the same codec, on generated films.
// Prints per pass the wall and CPU time and the peak RSS of the FFmpeg child (wait4), the
// ratios, and the outputs' loudness, true peak and LRA with the null test of the two DRC
// outputs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "generated_media.hpp"

namespace fs = std::filesystem;
using namespace qdrc;

namespace {

struct Child {
  double wall = 0, cpu = 0, rss_mb = 0;
  int status = -1;
  std::string err;
};

// Runs argv with standard error in a file; wall, CPU and peak RSS from wait4.
Child run(const std::vector<std::string>& argv, const fs::path& log) {
  Child child;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* err = std::fopen(log.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    FILE* null = std::fopen("/dev/null", "r+");
    if (null) {
      dup2(fileno(null), 0);
      dup2(fileno(null), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  struct rusage usage {};
  wait4(pid, &child.status, 0, &usage);
  child.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  child.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  child.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  child.err = text.str();
  return child;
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

struct Variant {
  std::string name;
  FilterGraph graph;
};

struct Measured {
  double i = NAN, tp = NAN, lra = NAN;
};

double after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.rfind(marker);
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

Measured meter(const fs::path& file, const fs::path& log) {
  const Child c = run({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-map", "0:a:0",
                       "-af", "ebur128=peak=true", "-f", "null", "-"},
                      log);
  return {after(c.err, "I:"), after(c.err, "Peak:"), after(c.err, "LRA:")};
}

// The largest sample difference of two outputs' audio (dBFS), over the whole file.
double null_test(const fs::path& a, const fs::path& b, const fs::path& log) {
  const Child c = run(
      {"ffmpeg", "-hide_banner", "-nostdin", "-i", a.string(), "-i", b.string(), "-filter_complex",
       "[1:a]aeval=-val(ch):c=same[n];[0:a][n]amix=inputs=2:normalize=0,astats="
       "measure_perchannel=none:measure_overall=Peak_level",
       "-f", "null", "-"},
      log);
  return after(c.err, "Peak level dB:");
}

struct Outcome {
  Child pass1, pass2;
  Measured out;
  fs::path output;
};

Outcome run_variant(const Variant& v, const fs::path& input, std::uint32_t rate,
                    const fs::path& dir, bool meter_all) {
  Outcome o;
  const FilterGraph p1 = build_first_pass_filter(v.graph, meter_all);
  o.pass1 = run({"ffmpeg", "-hide_banner", "-nostdin", "-i", input.string(), "-vn", "-sn", "-dn",
                 "-filter_complex", p1.text, "-map", "[" + p1.label + "]", "-f", "null", "-"},
                dir / (v.name + "-p1.log"));
  Result<LoudnormMeasurement> m = parse_loudnorm_json(o.pass1.err);
  if (!m) return o;
  if (meter_all) m->all_channels_i = read_all_channels_loudness(o.pass1.err);
  const std::optional<FilterGraph> p2 = build_second_pass_filter(v.graph, *m);
  if (!p2) return o;
  o.output = dir / (v.name + ".mkv");
  o.pass2 = run({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", input.string(),
                 "-filter_complex", p2->text, "-map", "0:v", "-map", "[" + p2->label + "]", "-c:v",
                 "copy", "-c:a", "flac", "-ar", std::to_string(rate), o.output.string()},
                dir / (v.name + "-p2.log"));
  o.out = meter(o.output, dir / (v.name + "-meter.log"));
  return o;
}

void print_pass(const char* pass, const Child& ref, const Child& now, const Child& plain) {
  std::printf(
      "  %s  today %7.1f s wall %7.1f s CPU %6.0f MB | new %7.1f s %7.1f s %6.0f MB |"
      " loudnorm-only %7.1f s %7.1f s %6.0f MB | new/today %.2f\n",
      pass, ref.wall, ref.cpu, ref.rss_mb, now.wall, now.cpu, now.rss_mb, plain.wall, plain.cpu,
      plain.rss_mb, ref.wall > 0 ? now.wall / ref.wall : NAN);
}

struct Case {
  std::string name;
  int channels;
  std::string mode;
};

void run_case(const Case& c, const fs::path& input, const fs::path& dir) {
  FilterOptions options;
  options.channels = static_cast<std::uint32_t>(c.channels);
  options.channel_layout =
      c.channels == 6 ? std::optional<std::string>("5.1") : std::optional<std::string>("stereo");
  options.sample_rate = 48000;
  options.stereo_output = c.mode == "stereo";
  const FilterGraph now = build_filter_graph(options, 1);
  const Variant variants[] = {{c.name + "-today", {reference_graph(now.text), now.label}},
                              {c.name + "-new", now},
                              {c.name + "-loudnorm", {"[0:1]anull[aout]", "aout"}}};
  Outcome outcomes[3];
  for (int k = 0; k < 3; ++k) outcomes[k] = run_variant(variants[k], input, 48000, dir, false);
  const Outcome& ref = outcomes[0];
  const Outcome& fresh = outcomes[1];
  const Outcome& plain = outcomes[2];
  std::printf("%s\n", c.name.c_str());
  print_pass("pass 1", ref.pass1, fresh.pass1, plain.pass1);
  print_pass("pass 2", ref.pass2, fresh.pass2, plain.pass2);
  const double job_ref = ref.pass1.wall + ref.pass2.wall;
  const double job_new = fresh.pass1.wall + fresh.pass2.wall;
  const double job_plain = plain.pass1.wall + plain.pass2.wall;
  std::printf("  job wall: today %.1f s, new %.1f s (%.2f x today, %.2f x loudnorm-only %.1f s)\n",
              job_ref, job_new, job_new / job_ref, job_new / job_plain, job_plain);
  std::printf(
      "  output: today I %.1f TP %.1f LRA %.1f | new I %.1f TP %.1f LRA %.1f |"
      " difference I %+.1f TP %+.1f LRA %+.1f\n",
      ref.out.i, ref.out.tp, ref.out.lra, fresh.out.i, fresh.out.tp, fresh.out.lra,
      fresh.out.i - ref.out.i, fresh.out.tp - ref.out.tp, fresh.out.lra - ref.out.lra);
  if (!ref.output.empty() && !fresh.output.empty()) {
    std::printf(
        "  null test new - today: peak difference %.1f dBFS (the graph's end and its "
        "threshold changed, so not expected to be silent)\n",
        null_test(fresh.output, ref.output, dir / (c.name + "-null.log")));
  }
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
  const std::vector<std::string> video = {"-f", "lavfi", "-i", test::video_source(seconds)};
  const std::vector<std::string> surround_audio = {"-f", "lavfi", "-i",
                                                   test::surround_noise_source(seconds)};
  const std::vector<std::string> stereo_audio = {"-f", "lavfi", "-i", test::noise_source(seconds)};
  const std::vector<std::string> surround_codec = {"-c:a", "ac3", "-b:a", "448k",
                                                   surround.string()};
  const std::vector<std::string> stereo_codec = {"-ac",  "2",    "-c:a",         "ac3",
                                                 "-b:a", "192k", stereo.string()};
  const bool made =
      make(test::joined(
          test::joined(test::joined(video, surround_audio), test::fast_video_codec_args()),
          surround_codec)) &&
      make(test::joined(
          test::joined(test::joined(video, stereo_audio), test::fast_video_codec_args()),
          stereo_codec));
  if (!made) {
    std::fprintf(stderr, "could not make the films in %s\n", dir.c_str());
    return 1;
  }
  std::printf("films of %.0f s, balanced preset, FLAC outputs\n", seconds);
  run_case({"5.1 surround", 6, "surround"}, surround, dir);
  run_case({"5.1 stereo", 6, "stereo"}, surround, dir);
  run_case({"2.0 surround", 2, "surround"}, stereo, dir);
  fs::remove_all(dir);
  return 0;
}
