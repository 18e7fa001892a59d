// Pass 1 with the DRC graph in a process of its own (decode stage, graph, loudnorm) measures
// what the graph whole in one process behind the decode stage measures, to the last digit
// loudnorm prints: the pipe between the graph and loudnorm changes no sample.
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
#include "jobs/pipeline.hpp"
#include "media/decode_stage.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

TEST(PassOneChain, TheGraphInAProcessOfItsOwnMeasuresAsTheWholeGraph) {
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
  struct Case {
    std::string name;
    std::string source;
    std::string mode;
  };
  const std::vector<Case> cases = {
      {"surround.flac", test::surround_noise_source(6), "surround"},
      {"folded.flac", test::surround_noise_source(6), "stereo"},
      {"stereo.flac", test::noise_source(6) + ",pan=stereo|c0=c0|c1=0.8*c0", "surround"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / c.name;
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", c.source, "-c:a", "flac", file.string()}));
    Result<MediaInfo> media = test::probe(pool, *runner, file);
    ASSERT_TRUE(media.ok()) << app_error_message(media.error());
    ASSERT_TRUE(media->audio.has_value());
    const AudioStreamInfo stream = *media->audio;
    const FilterOptions options =
        build_filter_options(Preset::Balanced, 0, 0, c.mode, stream, FilterSwitches{});
    const FilterGraph graph = build_filter_graph(options, stream.index);
    AudioStreamInfo output = stream;
    output.channels = filter_graph_output_channels(options);
    output.channel_layout = filter_graph_output_layout(options);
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

}  // namespace
}  // namespace qdrc
