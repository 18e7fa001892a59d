// The stereo fold against the real ffmpeg: the layout table the unit tests use is the one the
// installed ffmpeg knows, and the channels the fold once lost (the front-centre pair of a
// front-heavy mix, the back centre) reach the stereo output of the whole DRC graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "audio/presets.hpp"
#include "ffmpeg_layouts.hpp"
#include "graph_tools.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

struct ListedLayout {
  std::string name;
  std::vector<std::string> channels;
  friend bool operator==(const ListedLayout&, const ListedLayout&) = default;
};

// "7.1(wide)      FL+FR+FC+LFE+BL+BR+FLC+FRC" from the standard-layout part of `ffmpeg -layouts`,
// those of three or more channels.
std::vector<ListedLayout> parse_layouts(const std::string& listing) {
  std::vector<ListedLayout> layouts;
  std::istringstream lines(listing);
  std::string line;
  bool standard = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Standard channel layouts", 0) == 0) {
      standard = true;
      continue;
    }
    std::istringstream fields(line);
    ListedLayout layout;
    std::string decomposition;
    if (!standard || !(fields >> layout.name >> decomposition) || layout.name == "NAME") continue;
    std::size_t start = 0;
    for (std::size_t plus = 0; plus != std::string::npos; start = plus + 1) {
      plus = decomposition.find('+', start);
      layout.channels.push_back(decomposition.substr(start, plus - start));
    }
    if (layout.channels.size() >= 3) layouts.push_back(std::move(layout));
  }
  return layouts;
}

TEST(StereoDownmixReal, LayoutTableIsTheInstalledFfmpegs) {
  const test::CommandResult listing = test::run_command({"ffmpeg", "-hide_banner", "-layouts"});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  std::vector<ListedLayout> table;
  for (const test::FfmpegLayout& layout : test::ffmpeg_layouts_of_three_or_more()) {
    table.push_back({std::string(layout.name),
                     std::vector<std::string>(layout.channels.begin(), layout.channels.end())});
  }
  EXPECT_EQ(parse_layouts(listing.out), table);
}

// The RMS level (dB) of each channel as astats reports it at the end of a run
// ("[Parsed_astats_3 @ 0x..] Channel: 1" ... "[Parsed_astats_3 @ 0x..] RMS level dB: -12.5").
std::vector<double> rms_per_channel(const std::string& log) {
  std::vector<double> levels;
  std::istringstream lines(log);
  std::string line;
  bool in_channel = false;
  while (std::getline(lines, line)) {
    if (line.find("[Parsed_astats_") == std::string::npos) continue;
    if (line.find("] Channel: ") != std::string::npos) in_channel = true;
    const std::size_t rms = line.find("] RMS level dB: ");
    if (in_channel && rms != std::string::npos) {
      const std::string value = line.substr(rms + 16);
      levels.push_back(value == "-inf" ? -std::numeric_limits<double>::infinity()
                                       : std::stod(value));
      in_channel = false;
    }
  }
  return levels;
}

// A source of `layout`, one second long, in which only the `sounding` channels carry a tone
// (each its own), the others silence.
bool make_sounding_source(const std::filesystem::path& file, const std::string& layout,
                          const std::vector<std::string_view>& channels,
                          const std::vector<std::string_view>& sounding) {
  std::string expr;
  int frequency = 440;
  for (std::string_view channel : channels) {
    if (!expr.empty()) expr += '|';
    if (std::find(sounding.begin(), sounding.end(), channel) != sounding.end()) {
      expr += "0.3*sin(" + std::to_string(frequency) + "*2*PI*t)";
      frequency += 220;
    } else {
      expr += "0";
    }
  }
  return test::make_media({"-f", "lavfi", "-i", "aevalsrc=" + expr + ":s=48000:d=1:c=" + layout,
                           "-c:a", "pcm_s16le", file.string()});
}

// The channels a layout's stereo fold once lost, which must now reach the output.
std::vector<std::string_view> once_lost(const test::FfmpegLayout& layout) {
  std::vector<std::string_view> lost;
  for (std::string_view channel : layout.channels) {
    if (channel == "FLC" || channel == "FRC" || channel == "BC") lost.push_back(channel);
  }
  return lost;
}

class StereoDownmixRealTest : public ::testing::Test {
 protected:
  // The levels of the stereo output of `graph` (label `label`) run on `file`.
  std::vector<double> stereo_levels(const std::filesystem::path& file, const std::string& graph,
                                    const std::string& label) {
    Result<std::string> log = test::run_ffmpeg(
        pool, *runner,
        {"-hide_banner", "-nostdin", "-loglevel", "info", "-i", file.string(), "-filter_complex",
         graph + ";[" + label + "]astats=measure_overall=none[stats]", "-map", "[stats]", "-f",
         "null", "-"});
    EXPECT_TRUE(log.ok()) << app_error_message(log.error());
    return log.ok() ? rms_per_channel(*log) : std::vector<double>();
  }

  test::TempDir dir;
  asio::thread_pool pool{2};
  FfmpegRunnerPtr runner = test::real_runner();
};

TEST_F(StereoDownmixRealTest, ChannelsOnceLostReachTheStereoOutput) {
  for (const test::FfmpegLayout& layout : test::ffmpeg_layouts_of_three_or_more()) {
    const std::vector<std::string_view> sounding = once_lost(layout);
    if (sounding.empty() || layout.channels.size() > 8) continue;  // WAV holds no 22.2
    const std::string name(layout.name);
    SCOPED_TRACE(name);
    const std::filesystem::path file = dir / (name + ".wav");
    ASSERT_TRUE(make_sounding_source(file, name, layout.channels, sounding));

    Result<MediaInfo> info = test::probe(pool, *runner, file);
    ASSERT_TRUE(info.ok()) << app_error_message(info.error());
    const AudioStreamInfo& stream = info->audio.value();
    ASSERT_EQ(stream.channel_layout, name);
    const FilterOptions options =
        build_filter_options(Preset::Balanced, 50, 0, "stereo", stream, FilterSwitches{});
    const FilterGraph graph = build_filter_graph(options, stream.index);
    SCOPED_TRACE(graph.text);

    const std::vector<double> levels = stereo_levels(file, graph.text, graph.label);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_GT(levels[0], -30.0) << "nothing of the sounding channels in FL";
    EXPECT_GT(levels[1], -30.0) << "nothing of the sounding channels in FR";
  }
}

// The check itself: the side fold 6.0(front) sources used to get leaves such a source silent.
TEST_F(StereoDownmixRealTest, NoticesAFoldThatDropsTheFrontCentrePair) {
  const std::filesystem::path file = dir / "front.wav";
  ASSERT_TRUE(make_sounding_source(file, "6.0(front)", {"FL", "FR", "FLC", "FRC", "SL", "SR"},
                                   {"FLC", "FRC"}));
  const std::vector<double> levels = stereo_levels(
      file, "[0:0]pan=stereo|FL=FL+0.707*FC+0.5*SL|FR=FR+0.707*FC+0.5*SR[folded]", "folded");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_LT(levels[0], -90.0);
  EXPECT_LT(levels[1], -90.0);
}

}  // namespace
}  // namespace qdrc
