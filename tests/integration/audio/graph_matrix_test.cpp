// Every preset, switch and listening mode against sources of every channel shape the graph
// distinguishes, run through the real ffmpeg. A graph ffmpeg refuses, warns about, or whose
// pan names a channel the stream lacks (ffmpeg drops such terms silently) fails here.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "graph_tools.hpp"
#include "media/layout.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

struct Source {
  const char* name;
  int channels;
  std::optional<std::string> layout;  // as generated; none: a stream without layout
  const char* file;
  bool every_preset;  // false: the balanced preset only (the front part does not depend on it)
  bool lifts_centre = false;  // surround output lifts the centre (the third channel) by 1.2
};

const Source kSources[] = {
    {"mono", 1, "mono", "mono.flac", true},
    {"stereo", 2, "stereo", "stereo.flac", true},
    {"surround51", 6, "5.1", "s51.wav", true, true},
    {"surround51side", 6, "5.1(side)", "s51side.wav", true, true},
    {"surround71", 8, "7.1", "s71.wav", true, true},
    {"surround71wide", 8, "7.1(wide)", "s71wide.wav", true},
    {"six_without_layout", 6, std::nullopt, "six.mkv", true, true},
    // Rarer layouts whose surround channels are not where the layout names suggest.
    {"surround60", 6, "6.0", "s60.wav", false, true},
    // Front-centre pairs (FLC, FRC), with and without a centre.
    {"surround60front", 6, "6.0(front)", "s60front.wav", false},
    {"surround70front", 7, "7.0(front)", "s70front.wav", false},
    {"surround71wideside", 8, "7.1(wide-side)", "s71wideside.wav", false},
    {"hexagonal", 6, "hexagonal", "hexagonal.wav", false, true},
    {"surround61", 7, "6.1", "s61.wav", false},
    {"surround70", 7, "7.0", "s70.wav", false},
};

struct Variant {
  const char* name;
  int boost;
  int offset;
  FilterSwitches switches;
};

const Variant kVariants[] = {
    {"plain", 50, 0, {}},
    {"enhance", 50, 0, {true, false, false}},
    {"centre", 50, 0, {false, true, false}},
    {"night", 50, 0, {false, false, true}},
    {"boosted", 85, 25, {}},
    {"everything", 0, -40, {true, true, true}},
};

const Preset kPresets[] = {Preset::Gentle, Preset::Balanced, Preset::Strong};

// The layout the graph's output must have: stereo output folds, surround keeps the source's
// channels (a 6-channel stream without layout is taken as 5.1), dialogue enhancement of a
// source of up to two channels gives stereo.
std::string expected_output_layout(const Source& source, const FilterOptions& options) {
  if (source.channels <= 2) {
    return options.dialogue_enhance ? "stereo" : source.layout.value();
  }
  if (options.stereo_output) return "stereo";
  if (source.channels == 6) return source.layout.value_or("5.1");
  return source.layout.value();
}

// For each pan of the graph text, in order: the number of input terms it names.
std::vector<int> pan_terms_in_text(const std::string& graph) {
  std::vector<int> counts;
  for (std::size_t at = graph.find("pan="); at != std::string::npos;
       at = graph.find("pan=", at + 4)) {
    const std::size_t end = graph.find_first_of(",;[", at);
    const std::string pan = graph.substr(at, end - at);
    int terms = 0;
    std::size_t bar = pan.find('|');
    while (bar != std::string::npos) {
      const std::size_t next = pan.find('|', bar + 1);
      const std::string output = pan.substr(bar + 1, next - bar - 1);
      terms += 1;
      for (char c : output) terms += c == '+';
      bar = next;
    }
    counts.push_back(terms);
  }
  return counts;
}

// From ffmpeg's verbose log ("[Parsed_pan_K @ 0x..] [verbose] o0 = 1 i0 + 0.707 i2 + 0 i1"):
// for each pan filter in graph order, the number of input terms with a non-zero gain.
std::vector<int> pan_terms_in_log(const std::string& log) {
  std::map<int, int> by_index;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tag = line.find("[Parsed_pan_");
    if (tag == std::string::npos) continue;
    const std::size_t eq = line.find(" = ", tag);
    const std::size_t out = line.find("] o", tag);
    if (eq == std::string::npos || out == std::string::npos) continue;
    const int index = std::stoi(line.substr(tag + 12));
    std::istringstream terms(line.substr(eq + 3));
    std::string gain, input, plus;
    int& count = by_index[index];
    while (terms >> gain >> input) {
      if (std::stod(gain) != 0.0) ++count;
      terms >> plus;
    }
  }
  std::vector<int> counts;
  for (const auto& [index, count] : by_index) counts.push_back(count);
  return counts;
}

// Whether a pan of the log makes its third output channel 1.2 times its third input
// ("[Parsed_pan_0 @ 0x..] [verbose] o2 = 0 i0 + 0 i1 + 1.2 i2 + 0 i3 ...").
bool lifts_third_channel(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[Parsed_pan_") == std::string::npos) continue;
    const std::size_t out = line.find("] o2 = ");
    if (out != std::string::npos && line.find(" 1.2 i2", out) != std::string::npos) return true;
  }
  return false;
}

// The channel layout of the output stream as ffmpeg describes it
// ("Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s").
std::string output_layout_in_log(const std::string& log) {
  const std::size_t output = log.find("Output #0");
  if (output == std::string::npos) return "<no output>";
  const std::size_t audio = log.find("Audio: ", output);
  if (audio == std::string::npos) return "<no audio>";
  const std::string line = log.substr(audio, log.find('\n', audio) - audio);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(", ", start)) != std::string::npos;
       start = comma + 2) {
    fields.push_back(line.substr(start, comma - start));
  }
  fields.push_back(line.substr(start));
  return fields.size() > 2 ? fields[2] : "<unreadable: " + line + ">";
}

// Lines at warning level or above. ffmpeg's note that it guessed the layout of a stream that
// has none is about the input, not the graph, and is allowed for such a source.
std::vector<std::string> warnings_in_log(const std::string& log, bool source_has_layout) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (!source_has_layout &&
        line.find("[warning] Guessed Channel Layout for Input Stream") != std::string::npos) {
      continue;
    }
    for (const char* level : {"[warning]", "[error]", "[fatal]", "[panic]"}) {
      if (line.find(level) != std::string::npos) found.push_back(line);
    }
  }
  return found;
}

struct MatrixCase {
  const Source* source;
  const char* mode;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.source->name << "/" << c.mode;
}

std::string case_name(const ::testing::TestParamInfo<MatrixCase>& info) {
  return std::string(info.param.source->name) + "_" + info.param.mode;
}

class GraphMatrixTest : public ::testing::TestWithParam<MatrixCase> {
 protected:
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
};

struct GraphRun {
  std::string what;
  FilterOptions options;
  FilterGraph graph;
  bool measured = false;  // the graph carries the first loudness pass
};

TEST_P(GraphMatrixTest, FfmpegRunsEveryGraphCleanly) {
  const Source& source = *GetParam().source;
  const std::filesystem::path file = dir / source.file;
  ASSERT_TRUE(test::make_source(file, source.channels, source.layout));

  // The pipeline's way: probe, then options from the probed stream.
  Result<MediaInfo> info = test::probe(pool, *runner, file);
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  const AudioStreamInfo& stream = info->audio.value();
  ASSERT_EQ(stream.channels, static_cast<unsigned>(source.channels));
  // A source of more than two channels without a layout is named as FFmpeg guesses it.
  const std::optional<std::string> probed_layout =
      source.layout || source.channels <= 2
          ? source.layout
          : normalize_channel_layout(guessed_channel_layout(source.channels));
  ASSERT_EQ(stream.channel_layout, probed_layout) << "the generated source lost its layout";

  std::vector<GraphRun> runs;
  for (Preset preset : kPresets) {
    if (!source.every_preset && preset != Preset::Balanced) continue;
    for (const Variant& variant : kVariants) {
      GraphRun run;
      run.what = std::string(preset_name(preset)) + "/" + variant.name;
      run.options = build_filter_options(preset, variant.boost, variant.offset, GetParam().mode,
                                         stream, variant.switches);
      run.graph = build_filter_graph(run.options, stream.index);
      // One run per preset also carries the measuring loudness stage, as the first pass does.
      if (std::string_view(variant.name) == "plain") {
        run.graph = build_first_pass_filter(run.graph);
        run.measured = true;
      }
      runs.push_back(std::move(run));
    }
  }

  // A few at a time: the suite runs many of these cases in parallel.
  constexpr std::size_t kAtOnce = 6;
  for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
    std::vector<std::future<std::optional<Result<std::string>>>> running;
    const std::size_t last = std::min(runs.size(), first + kAtOnce);
    for (std::size_t i = first; i < last; ++i) {
      std::vector<std::string> args = {"-hide_banner",
                                       "-nostdin",
                                       "-loglevel",
                                       "level+verbose",
                                       "-i",
                                       file.string(),
                                       "-vn",
                                       "-sn",
                                       "-dn",
                                       "-filter_complex",
                                       runs[i].graph.text,
                                       "-map",
                                       "[" + runs[i].graph.label + "]",
                                       "-f",
                                       "null",
                                       "-"};
      auto task = [](FfmpegRunner& r,
                     std::vector<std::string> a) -> Task<std::optional<Result<std::string>>> {
        co_return co_await run_media_tool(r, "ffmpeg", std::move(a));
      };
      running.push_back(
          asio::co_spawn(pool.get_executor(), task(*runner, std::move(args)), asio::use_future));
    }
    for (std::size_t i = first; i < last; ++i) {
      const GraphRun& run = runs[i];
      SCOPED_TRACE(run.what + "\n" + run.graph.text);
      Result<std::string> result = *running[i - first].get();
      ASSERT_TRUE(result.ok()) << app_error_message(result.error());
      const std::string& log = *result;
      EXPECT_EQ(warnings_in_log(log, source.layout.has_value()), std::vector<std::string>());
      EXPECT_EQ(pan_terms_in_log(log), pan_terms_in_text(run.graph.text))
          << "a pan names a channel the stream does not have";
      EXPECT_EQ(output_layout_in_log(log), expected_output_layout(source, run.options));
      EXPECT_EQ(output_layout_in_log(log),
                filter_graph_output_layout(run.options).value_or("<no layout>"));
      if (source.lifts_centre && !run.options.stereo_output) {
        EXPECT_TRUE(lifts_third_channel(log)) << "the centre is not lifted";
      }
      if (run.measured) {
        Result<LoudnormMeasurement> measured = parse_loudnorm_json(log);
        ASSERT_TRUE(measured.ok()) << app_error_message(measured.error());
        EXPECT_TRUE(build_second_pass_filter(run.graph, *measured).has_value());
      }
    }
  }
}

std::vector<MatrixCase> all_cases() {
  std::vector<MatrixCase> cases;
  for (const Source& source : kSources) {
    for (const char* mode : {"surround", "stereo"}) {
      cases.push_back({&source, mode});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, GraphMatrixTest, ::testing::ValuesIn(all_cases()), case_name);

// The checks themselves: a pan naming channels the source lacks must be noticed. Folding 6.1
// (whose surrounds are the side pair) with the back pair is such a pan: ffmpeg runs it without
// a word and the surround channels are simply gone.
TEST(GraphMatrixChecks, NoticesDroppedPanTerms) {
  test::TempDir dir;
  asio::thread_pool pool{2};
  FfmpegRunnerPtr runner = test::real_runner();
  const std::filesystem::path file = dir / "s61.wav";
  ASSERT_TRUE(test::make_source(file, 7, "6.1"));
  const std::string graph =
      "[0:0]pan=stereo|FL=FL+0.707*FC+0.5*BL|FR=FR+0.707*FC+0.5*BR,anull[aout]";
  Result<std::string> result = test::run_ffmpeg(
      pool, *runner,
      {"-hide_banner", "-nostdin", "-loglevel", "level+verbose", "-i", file.string(),
       "-filter_complex", graph, "-map", "[aout]", "-f", "null", "-"});
  ASSERT_TRUE(result.ok()) << app_error_message(result.error());
  EXPECT_EQ(warnings_in_log(*result, true), std::vector<std::string>());
  EXPECT_EQ(pan_terms_in_text(graph), std::vector<int>({6}));
  EXPECT_EQ(pan_terms_in_log(*result), std::vector<int>({4}));
  EXPECT_EQ(output_layout_in_log(*result), "stereo");
}

}  // namespace
}  // namespace qdrc
