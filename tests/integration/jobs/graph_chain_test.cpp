// Each pass with the DRC graph in a process of its own (decode stage, graph, then loudnorm's
// process or the encode's) gives what the graph whole in one process behind the decode stage
// gives: pass 1 measures the same to the last digit loudnorm prints, the encode writes the same
// samples. The pipe between the graph and loudnorm changes none.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../audio/graph_tools.hpp"
#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "generated_media.hpp"
#include "jobs/decode_stage_runs.hpp"
#include "jobs/first_pass.hpp"
#include "jobs/pipeline.hpp"
#include "media/decode_stage.hpp"
#include "media/encode.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

struct Case {
  std::string name;
  std::string source;
  std::string mode;
};

const std::vector<Case>& layouts() {
  static const std::vector<Case> cases = {
      {"surround", test::surround_noise_source(6), "surround"},
      {"folded", test::surround_noise_source(6), "stereo"},
      {"stereo", test::noise_source(6) + ",pan=stereo|c0=c0|c1=0.8*c0", "surround"},
  };
  return cases;
}

// The DRC graph of the balanced preset for `stream` in `mode`, and its output as the graph hands
// it out (at the source's rate).
struct PlannedGraph {
  FilterGraph graph;
  AudioStreamInfo output;
};

PlannedGraph plan(const AudioStreamInfo& stream, const std::string& mode) {
  const FilterOptions options =
      build_filter_options(Preset::Balanced, 0, 0, mode, stream, FilterSwitches{});
  PlannedGraph planned{build_filter_graph(options, stream.index), stream};
  planned.output.channels = filter_graph_output_channels(options);
  planned.output.channel_layout = filter_graph_output_layout(options);
  return planned;
}

TEST(PassOneChain, TheGraphInAProcessOfItsOwnMeasuresAsTheWholeGraph) {
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
  for (const Case& c : layouts()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / (c.name + ".flac");
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", c.source, "-c:a", "flac", file.string()}));
    Result<MediaInfo> media = test::probe(pool, *runner, file);
    ASSERT_TRUE(media.ok()) << app_error_message(media.error());
    ASSERT_TRUE(media->audio.has_value());
    const AudioStreamInfo stream = *media->audio;
    const auto [graph, output] = plan(stream, c.mode);
    // The pass is cut: the decode stage and the graph's process before loudnorm's.
    const ChainedPass cut = chained_pass1(decode_stage_source(file.string(), stream), stream,
                                          output, build_first_pass_filter(graph));
    ASSERT_EQ(cut.stages.size(), 2u);
    const auto measure = [&](std::optional<AudioStreamInfo> graph_output) {
      return test::wait_for(pool, measure_loudnorm_pass1(*runner, file.string(), graph, "", 6.0, {},
                                                         {}, false, stream, graph_output));
    };
    Result<LoudnormMeasurement> whole = measure(std::nullopt);
    Result<LoudnormMeasurement> chained = measure(output);
    ASSERT_TRUE(whole.ok()) << app_error_message(whole.error());
    ASSERT_TRUE(chained.ok()) << app_error_message(chained.error());
    EXPECT_EQ(*chained, *whole);
  }
}

// The linear reading hears what the measuring pass hears over the half minute from which the job
// runs it: the same true peak, the range within a tenth, the loudness within a few hundredths, so
// that the gain of a second pass with one gain moves by no more.
TEST(PassOneChain, TheLinearReadingMetersAsTheMeasuringPassDoes) {
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
  const double seconds = kMinLinearReadingSecs;
  const Case cases[] = {
      {"surround", test::surround_noise_source(seconds), "surround"},
      {"folded", test::surround_noise_source(seconds), "stereo"},
      {"stereo", test::noise_source(seconds) + ",pan=stereo|c0=c0|c1=0.8*c0", "surround"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / (c.name + ".flac");
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", c.source, "-c:a", "flac", file.string()}));
    Result<MediaInfo> media = test::probe(pool, *runner, file);
    ASSERT_TRUE(media.ok()) << app_error_message(media.error());
    const AudioStreamInfo stream = *media->audio;
    const auto [graph, output] = plan(stream, c.mode);
    Result<LoudnormMeasurement> measured =
        test::wait_for(pool, measure_loudnorm_pass1(*runner, file.string(), graph, "", 6.0, {}, {},
                                                    false, stream, output));
    Result<std::string> read =
        test::wait_for(pool, run_chained_pass1(*runner, file.string(), stream, output,
                                               build_linear_measure_filter(graph), RunOptions{}));
    ASSERT_TRUE(measured.ok()) << app_error_message(measured.error());
    ASSERT_TRUE(read.ok()) << app_error_message(read.error());
    Result<LoudnormMeasurement> linear = parse_loudnorm_json(*read);
    ASSERT_TRUE(linear.ok()) << app_error_message(linear.error());
    EXPECT_EQ(linear->input_tp, measured->input_tp);
    EXPECT_NEAR(std::stod(linear->input_lra), std::stod(measured->input_lra), 0.1);
    EXPECT_NEAR(std::stod(linear->input_i), std::stod(measured->input_i), 0.05);
  }
}

// The decoded audio of `file`, summed up: equal sums, equal samples.
std::string audio_md5(const std::filesystem::path& file) {
  return test::run_command({(test::sidecar_dir() / "ffmpeg").string(), "-v", "error", "-i",
                            file.string(), "-map", "0:a", "-f", "md5", "-"})
      .out;
}

TEST(EncodeChain, TheGraphInAProcessOfItsOwnEncodesAsTheWholeGraph) {
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
  for (const Case& c : layouts()) {
    const std::filesystem::path file = dir.path() / (c.name + ".mkv");
    ASSERT_TRUE(test::make_media(test::joined(
        {"-f", "lavfi", "-i", test::video_source(6), "-f", "lavfi", "-i", c.source},
        test::joined(test::fast_video_codec_args(), {"-c:a", "flac", file.string()}))));
    Result<MediaInfo> media = test::probe(pool, *runner, file);
    ASSERT_TRUE(media.ok()) << app_error_message(media.error());
    ASSERT_TRUE(media->audio.has_value());
    const AudioStreamInfo stream = *media->audio;
    const auto [graph, output] = plan(stream, c.mode);
    Result<LoudnormMeasurement> pass1 =
        test::wait_for(pool, measure_loudnorm_pass1(*runner, file.string(), graph, "", 6.0, {}, {},
                                                    false, stream, output));
    ASSERT_TRUE(pass1.ok()) << app_error_message(pass1.error());
    // Loudnorm's second pass with one gain for the whole film, and following the level.
    for (const bool dynamic : {false, true}) {
      SCOPED_TRACE(c.name + (dynamic ? ", dynamic" : ", linear"));
      LoudnormMeasurement measured = *pass1;
      // Beyond the graph's LRA target the second pass follows the level.
      measured.input_lra = dynamic ? "18.00" : "1.00";
      const std::optional<FilterGraph> second = build_second_pass_filter(graph, measured);
      ASSERT_TRUE(second.has_value());
      const auto encode = [&](std::optional<AudioStreamInfo> graph_output, std::size_t stages) {
        const std::filesystem::path out =
            dir.path() / (c.name + (graph_output ? ".chained.mkv" : ".whole.mkv"));
        const EncodeArgs args = [&](const FilterGraph& audio) {
          return build_encode_args(file.string(), out.string(), *media, output, audio.text,
                                   audio.label);
        };
        ChainedPass pass = chained_encode(decode_stage_source(file.string(), stream), file.string(),
                                          stream, graph_output, *second, args);
        EXPECT_EQ(pass.stages.size(), stages);
        Result<std::string> run =
            test::wait_for(pool, run_media_tool_chain(*runner, std::move(pass.stages), "ffmpeg",
                                                      std::move(pass.sink_args)));
        EXPECT_TRUE(run.ok()) << app_error_message(run.error());
        if (run.ok()) {
          EXPECT_NE(
              run->find(dynamic ? "Normalization Type:   Dynamic" : "Normalization Type:   Linear"),
              std::string::npos)
              << *run;
        }
        return out;
      };
      const std::filesystem::path whole = encode(std::nullopt, 1);
      const std::filesystem::path chained = encode(output, 2);
      const std::string sum = audio_md5(whole);
      EXPECT_TRUE(sum.starts_with("MD5=")) << sum;
      EXPECT_EQ(audio_md5(chained), sum);
      Result<MediaInfo> written = test::probe(pool, *runner, chained);
      ASSERT_TRUE(written.ok()) << app_error_message(written.error());
      EXPECT_TRUE(written->video.has_value());
    }
  }
}

}  // namespace
}  // namespace qdrc
