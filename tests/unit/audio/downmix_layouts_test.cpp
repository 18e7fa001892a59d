// The stereo fold against every layout of three or more channels that FFmpeg knows: FFmpeg's
// pan ignores terms for channels the source lacks, so a fold that names the wrong channels
// runs without a word and the channels it missed are simply gone from the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "ffmpeg_layouts.hpp"

namespace qdrc {
namespace {

using Channels = std::set<std::string>;

// One output of a pan: its (gain text, input channel) terms in order; a bare name has gain "1".
using Terms = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// "pan=stereo|FL=FL+0.707*FC|FR=..." as output name -> terms.
std::map<std::string, Terms> parse_stereo_pan(const std::string& pan) {
  std::map<std::string, Terms> outputs;
  std::vector<std::string> parts = split(pan, '|');
  EXPECT_EQ(parts.at(0), "pan=stereo");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::size_t eq = parts[i].find('=');
    Terms& terms = outputs[parts[i].substr(0, eq)];
    for (const std::string& term : split(parts[i].substr(eq + 1), '+')) {
      const std::size_t star = term.find('*');
      if (star == std::string::npos) {
        terms.emplace_back("1", term);
      } else {
        terms.emplace_back(term.substr(0, star), term.substr(star + 1));
      }
    }
  }
  return outputs;
}

// The same channel on the other side: FL <-> FR, FLC <-> FRC, TBL <-> TBR; centres stay.
std::string mirrored(const std::string& channel) {
  if (channel == "FLC") return "FRC";
  if (channel == "FRC") return "FLC";
  std::string other = channel;
  if (other.back() == 'L')
    other.back() = 'R';
  else if (other.back() == 'R')
    other.back() = 'L';
  return other;
}

bool is_lfe(const std::string& channel) {
  return channel.rfind("LFE", 0) == 0;
}

Channels channels_of(const test::FfmpegLayout& layout) {
  Channels channels;
  for (std::string_view channel : layout.channels) channels.emplace(channel);
  return channels;
}

// What the fold of each layout is known to do besides folding every channel. Named but absent:
// the fixed folds are shared by layouts of one family, and a term for a missing channel is
// ignored, so these are harmless. Lost: channels the fold knowingly leaves out, each with why.
// LFE (and 22.2's LFE2) is never folded: it carries effects meant for a subwoofer at +10 dB,
// which would swamp the front pair, and the chain's 80 Hz high-pass would take it out anyway.
struct Expectation {
  Channels named_but_absent;
  Channels lost;
  const char* why_lost = "";
};

const std::map<std::string, Expectation>& expectations() {
  static const std::map<std::string, Expectation> table = {
      {"2.1", {{"FC", "BL", "BR"}, {}}},
      {"3.0", {{"BL", "BR"}, {}}},
      {"3.0(back)", {}},
      {"4.0", {}},
      {"quad", {{"FC"}, {}}},
      {"quad(side)",
       {{"FC", "BC"},
        {"SL", "SR"},
        "the layout guard does not know this name, so the stream carries no layout and takes "
        "the fold of FFmpeg's guess for four channels, 4.0"}},
      {"3.1", {{"BL", "BR"}, {}}},
      {"5.0", {}},
      {"5.0(side)", {}},
      {"4.1", {}},
      {"5.1", {}},
      {"5.1(side)", {}},
      {"6.0", {}},
      {"6.0(front)", {}},
      {"hexagonal", {}},
      {"6.1", {}},
      {"6.1(back)", {}},
      {"6.1(front)", {}},
      {"7.0", {}},
      {"7.0(front)", {}},
      {"7.1", {}},
      {"7.1(wide)", {}},
      {"7.1(wide-side)", {}},
      {"octagonal", {}},
      // The guard does not know the name, but it is FFmpeg's guess for sixteen channels.
      {"hexadecagonal", {}},
      {"22.2",
       {{},
        {"TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR", "TSL", "TSR", "BFC", "BFL", "BFR"},
        "the fold takes the ear-level bed; the height and bottom layers have no fold"}},
  };
  return table;
}

TEST(StereoDownmixLayouts, EveryFfmpegLayoutFoldsItsOwnChannels) {
  for (const test::FfmpegLayout& layout : test::ffmpeg_layouts_of_three_or_more()) {
    const std::string name(layout.name);
    SCOPED_TRACE(name);
    const auto row = expectations().find(name);
    ASSERT_NE(row, expectations().end()) << "a layout without an expectation";
    const std::string pan =
        stereo_downmix_pan(name, static_cast<std::uint32_t>(layout.channels.size()));
    SCOPED_TRACE(pan);
    const std::map<std::string, Terms> outputs = parse_stereo_pan(pan);
    ASSERT_EQ(outputs.size(), 2u);
    ASSERT_TRUE(outputs.count("FL") && outputs.count("FR"));

    const Channels has = channels_of(layout);
    Channels named;
    for (const auto& [output, terms] : outputs) {
      for (const auto& term : terms) named.insert(term.second);
    }
    Channels absent;
    for (const std::string& channel : named) {
      if (!has.count(channel)) absent.insert(channel);
    }
    Channels lost;
    for (const std::string& channel : has) {
      if (!named.count(channel) && !is_lfe(channel)) lost.insert(channel);
    }
    EXPECT_EQ(absent, row->second.named_but_absent);
    EXPECT_EQ(lost, row->second.lost) << row->second.why_lost;
    for (const std::string& channel : named) EXPECT_FALSE(is_lfe(channel));
  }
}

// Left channels go to the left only, right ones to the right, and the right output is the left
// one mirrored, so a centre channel reaches both sides at the same gain.
TEST(StereoDownmixLayouts, EveryFoldIsTheMirrorOfItsLeftSide) {
  for (const test::FfmpegLayout& layout : test::ffmpeg_layouts_of_three_or_more()) {
    const std::string pan = stereo_downmix_pan(std::string(layout.name),
                                               static_cast<std::uint32_t>(layout.channels.size()));
    SCOPED_TRACE(std::string(layout.name) + ": " + pan);
    const std::map<std::string, Terms> outputs = parse_stereo_pan(pan);
    const Terms& left = outputs.at("FL");
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), (std::pair<std::string, std::string>("1", "FL")));
    Terms mirror;
    for (const auto& [gain, channel] : left) {
      EXPECT_NE(channel.back(), 'R') << channel << " in the left output";
      EXPECT_NE(channel, "FRC");
      mirror.emplace_back(gain, mirrored(channel));
    }
    EXPECT_EQ(outputs.at("FR"), mirror);
  }
}

// The front-centre pair of each layout that has one reaches its own side at the centre's gain.
TEST(StereoDownmixLayouts, FrontCentrePairFoldsAtTheCentreGain) {
  for (const test::FfmpegLayout& layout : test::ffmpeg_layouts_of_three_or_more()) {
    const Channels has = channels_of(layout);
    if (!has.count("FLC")) continue;
    const std::string name(layout.name);
    const std::string pan =
        stereo_downmix_pan(name, static_cast<std::uint32_t>(layout.channels.size()));
    SCOPED_TRACE(name + ": " + pan);
    const Terms left = parse_stereo_pan(pan).at("FL");
    EXPECT_NE(
        std::find(left.begin(), left.end(), std::pair<std::string, std::string>("0.707", "FLC")),
        left.end());
  }
}

// A count that neither a file's layout nor FFmpeg's guess names (a PCM bed of 9 to 15
// channels) is decoded without a layout, so only channel numbers reach every channel: each is
// folded, once per side at most, and one that reaches both sides does so at one gain.
TEST(StereoDownmixLayouts, ChannelsWithoutAPlaceAreEachFoldedByNumber) {
  for (std::uint32_t count = 9; count <= 15; ++count) {
    const std::string pan = stereo_downmix_pan(std::nullopt, count);
    SCOPED_TRACE(pan);
    const std::map<std::string, Terms> outputs = parse_stereo_pan(pan);
    ASSERT_EQ(outputs.size(), 2u);
    std::map<std::string, std::vector<std::string>> gains;  // channel -> its gain on each side
    for (const auto& [output, terms] : outputs) {
      for (const auto& [gain, channel] : terms) gains[channel].push_back(gain);
    }
    Channels expected;
    for (std::uint32_t c = 0; c < count; ++c) expected.insert("c" + std::to_string(c));
    Channels named;
    for (const auto& [channel, sides] : gains) {
      named.insert(channel);
      ASSERT_LE(sides.size(), 2u) << channel;
      if (sides.size() == 2) {
        EXPECT_EQ(sides[0], sides[1]) << channel;
      }
    }
    EXPECT_EQ(named, expected);
    EXPECT_EQ(outputs.at("FL").front(), (std::pair<std::string, std::string>("1", "c0")));
    EXPECT_EQ(outputs.at("FR").front(), (std::pair<std::string, std::string>("1", "c1")));
  }
}

}  // namespace
}  // namespace qdrc
