/*
 * Checks the ffmpeg filter graph as text, from the options to the string that ffmpeg would parse.
 * A graph runs from the input pad through an optional front part (stereo fold, centre lift or
 * dialogue enhancer) and a high-pass into three bands, which are processed apart, mixed and
 * limited into [aout]. One test compares a whole graph; the others compare its start, its
 * equaliser or single fragments, so that a changed number fails close to its cause. boost_factor
 * and stereo_downmix_pan, which supply the gains and the fold, are also tested directly.
 */
#include "audio/graph.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qdrc {
namespace {

// The defaults describe the plainest graph: boost 50 with offset 0 is a factor of 1.0, and two
// channels without a layout need no front part. The sample rate is left alone, so these graphs end
// without the aformat pin.
FilterOptions options(Preset preset, double boost = 50, int offset = 0, unsigned channels = 2,
                      std::optional<std::string> layout = std::nullopt, bool stereo = false) {
  FilterOptions o;
  o.preset = preset;
  o.dialogue_boost = boost;
  o.boost_offset = offset;
  o.channels = channels;
  o.channel_layout = std::move(layout);
  o.stereo_output = stereo;
  return o;
}

// compare clips its range to the text, so a text shorter than the prefix is simply unequal and
// does not throw.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text between "entry(1200," and the closing quote of the equaliser: "e1);...".
std::string equaliser_of(const std::string& graph) {
  auto from = graph.find("firequalizer=");
  // The inner find gives the opening quote of gain_entry and the outer one the closing quote,
  // which the + 1 below keeps in the result. The graph must hold a firequalizer: without one, from
  // is npos and substr throws.
  auto to = graph.find("'", graph.find("'", from) + 1);
  return graph.substr(from, to - from + 1);
}

// Only three values change with preset and boost: x, used at both 1800 and 2800 Hz, and the
// shoulders e1 at 1200 Hz and e3 at 3500 Hz. The other points are the same in every expected
// equaliser.
std::string equaliser(const std::string& e1, const std::string& x, const std::string& e3) {
  return "firequalizer=gain_entry='entry(0,0);entry(100,-0.5);entry(400,-0.3);entry(1200," + e1 +
         ");entry(1800," + x + ");entry(2800," + x + ");entry(3500," + e3 + ");entry(8000,0.3)'";
}

// The middle band comes first into amix, so duration=first follows it and the first weight, 1.12,
// is its own; low and high share 0.92. Reordering the pads without the weights would lift the
// wrong band.
TEST(FilterGraph, BalancedStereoDefaultIsExact) {
  FilterGraph graph = build_filter_graph(options(Preset::Balanced), 1);
  EXPECT_EQ(graph.label, "aout");
  EXPECT_EQ(
      graph.text,
      "[0:1]highpass=f=80,acrossover=split=250 4000:order=4th[lo][mi][hi];[lo]acompressor="
      "threshold=0.1:ratio=2:attack=80:release=600:knee=3[lo_p];[mi]firequalizer=gain_entry='"
      "entry(0,0);entry(100,-0.5);entry(400,-0.3);entry(1200,2.9);entry(1800,2.6);entry(2800,2.6);"
      "entry(3500,1.2);entry(8000,0.3)',acompressor=threshold=0.16:ratio=1.4:attack=280:release="
      "1800:knee=6:makeup=1.00:detection=rms:link=average:mix=0.28,dynaudnorm=f=750:g=75:m=3.2:p="
      "0.90:r=0.07:s=0:t=0:o=0.20:b=1[mi_p];[hi]acompressor=threshold=0.15:ratio=2:attack=60:"
      "release=500:knee=3[hi_p];[mi_p][lo_p][hi_p]amix=inputs=3:normalize=0:duration=first:"
      "weights=1.12 0.92 0.92[mix];[mix]alimiter=limit=0.95:attack=5:release=50:level=disabled:"
      "asc=1[aout]");
}

// The pin must be the last filter, behind the limiter, so that the rate at [aout] is the source's
// whatever the filters before it do. A rate of 0 means unknown and adds no aformat at all.
TEST(FilterGraph, TheSourceRateIsPinnedAtTheGraphsEnd) {
  FilterOptions o = options(Preset::Balanced, 50, 0, 6, "5.1(side)");
  o.sample_rate = 44100;
  const std::string text = build_filter_graph(o, 1).text;
  EXPECT_TRUE(text.ends_with(":asc=1,aformat=sample_rates=44100[aout]")) << text;
  o.sample_rate = 0;
  EXPECT_TRUE(build_filter_graph(o, 1).text.ends_with(":asc=1[aout]"));
}

TEST(FilterGraph, SideSurroundWithCentreCompressorAndNightMode) {
  FilterOptions o = options(Preset::Balanced, 50, 0, 6, "5.1(side)");
  o.surround_dialogue_mode = true;
  o.night_mode = true;
  const std::string text = build_filter_graph(o, 1).text;
  // Everything before the high-pass is compared at once. The split pads are matched by position,
  // so fcbl and fcbr carry SL and SR here, and the compressed centre fcfc_c has to be third in the
  // join, where fcfc was, or the channels would change places.
  EXPECT_EQ(
      text.substr(0, text.find(",highpass")),
      "[0:1]channelsplit=channel_layout=5.1(side)[fcfl][fcfr][fcfc][fclfe][fcbl][fcbr];[fcfc]"
      "acompressor=threshold=-20dB:ratio=3:attack=200:release=1500:detection=peak[fcfc_c];[fcfl]"
      "[fcfr][fcfc_c][fclfe][fcbl][fcbr]join=inputs=6:channel_layout=5.1(side)[fcdrc];[fcdrc]pan="
      "5.1(side)|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|SL=SL|SR=SR");
  EXPECT_TRUE(has(text,
                  ";[fcdrc]pan=5.1(side)|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|SL=SL|SR=SR,highpass=f=80,"
                  "acrossover="));
  // Night mode shows up as s=12 in dynaudnorm, where the default graph has s=0.
  EXPECT_TRUE(has(text, "dynaudnorm=f=750:g=75:m=3.2:p=0.90:r=0.07:s=12:t=0:o=0.20:b=1"));
}

TEST(FilterGraph, CentreCompressorUsesPlainLayoutForNonSideSources) {
  // A plain name, no name, a name padded with blanks and one that is no layout name must all end
  // as 5.1 for six channels. Split, join and pan have to agree on that layout, since their
  // channels are matched by its order.
  for (const std::optional<std::string>& layout :
       {std::optional<std::string>("5.1"), std::optional<std::string>(),
        std::optional<std::string>(" 5.1 "), std::optional<std::string>("5_1")}) {
    FilterOptions o = options(Preset::Gentle, 50, 0, 6, layout);
    o.surround_dialogue_mode = true;
    const std::string text = build_filter_graph(o, 0).text;
    EXPECT_TRUE(starts_with(text, "[0:0]channelsplit=channel_layout=5.1[fcfl]")) << text;
    EXPECT_TRUE(has(text,
                    "join=inputs=6:channel_layout=5.1[fcdrc];[fcdrc]pan=5.1|FL=FL|FR=FR|"
                    "FC=1.2*FC|LFE=LFE|BL=BL|BR=BR,highpass=f=80,"))
        << text;
  }
}

TEST(FilterGraph, StrongSevenOneStereoWithDialogueEnhance) {
  // Boost 100 and offset 20 give a factor of 0.5 + 1.0 + 0.2 = 1.7, which takes the gains to their
  // upper limits: 4.0 * 1.7 would be 6.8 for x, but 6.0 is expected, and 4.2 * 1.7 = 7.14 for m
  // ends at 6.5.
  FilterOptions o = options(Preset::Strong, 100, 20, 8, "7.1", true);
  o.dialogue_enhance = true;
  const std::string text = build_filter_graph(o, 2).text;
  // The order matters: dialoguenhance works on stereo and puts out left, right and centre, so the
  // eight channels are folded before it and a second pan folds its centre back into the pair.
  EXPECT_TRUE(starts_with(
      text,
      "[0:2]pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL|FR=FR+0.707*FC+0.35*BR+0.35*SR,"
      "dialoguenhance=original=1:enhance=1:voice=4,pan=stereo|FL=FL+0.707*FC|FR=FR+0.707*FC,"
      "highpass=f=80,"))
      << text;
  EXPECT_EQ(equaliser_of(text), equaliser("6.5", "6.0", "2.7"));
  EXPECT_TRUE(
      has(text, ":soft-knee=6:gain=1.6:delay=0.2,dynaudnorm=f=700:g=75:m=6.5:p=0.90:r=0.14:"))
      << text;
  EXPECT_TRUE(has(text, "weights=1.2 0.86 0.86[mix];[mix]alimiter=limit=0.93:"));
  // compand stands between the compressor and dynaudnorm, so the normaliser works on levels that
  // are already companded.
  EXPECT_TRUE(has(text,
                  "acompressor=threshold=0.14:ratio=1.7:attack=280:release=1800:knee=6:"
                  "makeup=1.00:detection=rms:link=average:mix=0.38,compand=attacks=0.35:"
                  "decays=2.8:points=-80/-80|-55/-47|-38/-32|-24/-21|0/-4:soft-knee=6:"));
}

// Expected values are kept as text because the rounding is part of what is tested: one decimal for
// the equaliser, m and the compander gain, two for r.
struct PresetValues {
  Preset preset;
  double boost;
  int offset;
  const char* x;
  const char* e1;
  const char* e3;
  // The dynaudnorm options m, its maximum gain factor, and r below, its target RMS.
  const char* m;
  const char* r;
  const char* gain;  // compander gain, strong only
};

class PresetValuesTest : public ::testing::TestWithParam<PresetValues> {};

TEST_P(PresetValuesTest, MiddleChainNumbers) {
  const PresetValues& v = GetParam();
  const std::string text = build_filter_graph(options(v.preset, v.boost, v.offset), 0).text;
  EXPECT_EQ(equaliser_of(text), equaliser(v.e1, v.x, v.e3));
  // The colon after r closes the number, so 0.05 cannot match a longer value such as 0.055.
  EXPECT_TRUE(has(text, std::string(":m=") + v.m + ":p=0.90:r=" + v.r + ":")) << text;
  // A null gain stands for a preset without a compander, and then the filter must be missing
  // altogether.
  if (v.gain) {
    EXPECT_TRUE(has(text, std::string(":gain=") + v.gain + ":delay=0.2")) << text;
  } else {
    EXPECT_FALSE(has(text, "compand="));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtDefaultAndZeroBoost, PresetValuesTest,
    ::testing::Values(
        PresetValues{Preset::Gentle, 50, 0, "1.5", "1.7", "0.7", "2.4", "0.05", nullptr},
        PresetValues{Preset::Balanced, 50, 0, "2.6", "2.9", "1.2", "3.2", "0.07", nullptr},
        PresetValues{Preset::Strong, 50, 0, "4.0", "4.4", "1.8", "4.2", "0.09", "0.9"},
        PresetValues{Preset::Gentle, 0, 0, "0.8", "0.9", "0.4", "1.8", "0.03", nullptr},
        PresetValues{Preset::Balanced, 0, 0, "1.5", "1.7", "0.7", "2.4", "0.04", nullptr},
        PresetValues{Preset::Strong, 0, 0, "2.6", "2.9", "1.2", "3.0", "0.06", "0.5"},
        // Exact ties go to the even digit: x = 2.25 and m = 5.25.
        PresetValues{Preset::Gentle, 100, 0, "2.2", "2.5", "1.0", "3.2", "0.08", nullptr},
        PresetValues{Preset::Strong, 50, 25, "5.0", "5.5", "2.2", "5.2", "0.11", "1.1"}));

// These parts depend on the preset alone. The strong row's numbers are the same ones that
// StrongSevenOneStereoWithDialogueEnhance expects at a factor of 1.7.
TEST(FilterGraph, PresetFixedParts) {
  struct Case {
    Preset preset;
    const char* compressor;
    const char* weights;
    const char* limiter;
    const char* dynaudnorm;
  };
  for (const Case& c :
       {Case{Preset::Gentle, "threshold=0.18:ratio=1.3:", "1 1 1", "0.98", "f=750:g=75"},
        Case{Preset::Balanced, "threshold=0.16:ratio=1.4:", "1.12 0.92 0.92", "0.95", "f=750:g=75"},
        Case{Preset::Strong, "threshold=0.14:ratio=1.7:", "1.2 0.86 0.86", "0.93", "f=700:g=75"}}) {
    const std::string text = build_filter_graph(options(c.preset), 0).text;
    EXPECT_TRUE(has(text, std::string("[mi]firequalizer")));
    EXPECT_TRUE(has(text, std::string("acompressor=") + c.compressor));
    // The closing [mix] pins the end of the list, so a fourth weight or a longer last number would
    // fail.
    EXPECT_TRUE(has(text, std::string("weights=") + c.weights + "[mix]"));
    EXPECT_TRUE(has(text, std::string("alimiter=limit=") + c.limiter + ":attack=5"));
    EXPECT_TRUE(has(text, std::string("dynaudnorm=") + c.dynaudnorm + ":"));
  }
  // dynaudnorm directly behind the compressor's mix also shows that no compander stands between
  // them.
  EXPECT_TRUE(has(build_filter_graph(options(Preset::Gentle), 0).text, ":mix=0.20,dynaudnorm"));
}

// The values fit 0.5 + boost / 100 + offset / 100, held to 0.5 through 1.75. For (25, -50) the sum
// is 0.25 and is raised to 0.5; for (100, 50) it is 2.0 and is cut to 1.75. Boost is held to 100
// before that, so 150 gives 1.5 and not 1.75.
TEST(BoostFactor, Limits) {
  EXPECT_DOUBLE_EQ(boost_factor(50, 0), 1.0);
  EXPECT_DOUBLE_EQ(boost_factor(25, -50), 0.5);
  EXPECT_DOUBLE_EQ(boost_factor(100, 50), 1.75);
  EXPECT_DOUBLE_EQ(boost_factor(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(boost_factor(150, 0), 1.5);
  EXPECT_DOUBLE_EQ(boost_factor(50, -1000), 0.5);
  // The two ends of int: adding the offset must not overflow before the limits apply. The lowest
  // value is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_DOUBLE_EQ(boost_factor(50, 2147483647), 1.75);
  EXPECT_DOUBLE_EQ(boost_factor(50, -2147483647 - 1), 0.5);
  EXPECT_DOUBLE_EQ(boost_factor(50, 25), 1.25);
}

// The fold depends on the normalised name and the channel count together. With neither a name nor
// a guess, as for eleven channels, c0 and c1 lead the two sides, c2 and c3 reach both, the even
// numbers from c4 go left and the odd ones right, and c10, which has no partner, goes to both at
// 0.25.
TEST(StereoDownmixPan, ChoosesFoldByLayout) {
  // With two surround pairs each gets 0.35 in place of the 0.5 of a single pair, which keeps their
  // joint power about equal: 2 * 0.35 * 0.35 = 0.245 against 0.25.
  const std::string fold71 =
      "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL|FR=FR+0.707*FC+0.35*BR+0.35*SR";
  const std::string side = "pan=stereo|FL=FL+0.707*FC+0.5*SL|FR=FR+0.707*FC+0.5*SR";
  const std::string back = "pan=stereo|FL=FL+0.707*FC+0.5*BL|FR=FR+0.707*FC+0.5*BR";
  using L = std::optional<std::string>;
  EXPECT_EQ(stereo_downmix_pan(L("7.1"), 8), fold71);
  EXPECT_EQ(stereo_downmix_pan(L(" 7.1 "), 8), fold71);  // normalised again here
  // The name alone does not select the 7.1 fold: with a count other than eight it falls to the
  // back fold.
  EXPECT_EQ(stereo_downmix_pan(L("7.1"), 7), back);
  EXPECT_EQ(stereo_downmix_pan(L("7.1"), 6), back);
  // "wide" layouts also carry the front-centre pair: folds of their own (see the layout table).
  EXPECT_EQ(stereo_downmix_pan(L("7.1(wide)"), 8),
            "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*BL|FR=FR+0.707*FC+0.707*FRC+0.5*BR");
  EXPECT_EQ(stereo_downmix_pan(L("7.1(wide-side)"), 8),
            "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*SL|FR=FR+0.707*FC+0.707*FRC+0.5*SR");
  // Without a layout: the fold of the layout FFmpeg guesses for the count and decodes the stream
  // in (7.1 for eight channels, 6.1 for seven, 4.0 for four), so no channel it hands over is
  // missed; the five-channel guess is 5.0, which the back fold serves.
  EXPECT_EQ(stereo_downmix_pan(L(), 8), fold71);
  EXPECT_EQ(stereo_downmix_pan(L("bogus"), 8), fold71);  // a name the guard drops
  // Compared with the named layout's own result and not with a literal, so the two calls must stay
  // in step if a fold changes.
  EXPECT_EQ(stereo_downmix_pan(L(), 7), stereo_downmix_pan(L("6.1"), 7));
  EXPECT_EQ(stereo_downmix_pan(L(), 4), stereo_downmix_pan(L("4.0"), 4));
  EXPECT_EQ(stereo_downmix_pan(L(), 5), back);
  EXPECT_EQ(stereo_downmix_pan(L(), 16), stereo_downmix_pan(L("hexadecagonal"), 16));
  // No guess (9 to 15 channels): every channel by its number.
  EXPECT_EQ(stereo_downmix_pan(L(), 11),
            "pan=stereo|FL=c0+0.707*c2+0.5*c3+0.35*c4+0.35*c6+0.35*c8+0.25*c10|"
            "FR=c1+0.707*c2+0.5*c3+0.35*c5+0.35*c7+0.35*c9+0.25*c10");
  EXPECT_EQ(stereo_downmix_pan(L("5.1(side)"), 6), side);
  EXPECT_EQ(stereo_downmix_pan(L("5.1(SIDE)"), 6), side);
  EXPECT_EQ(stereo_downmix_pan(L("5.1"), 6), back);
  // The word "side" inside a rejected name must not select the side fold; six channels without a
  // usable name are taken as 5.1.
  EXPECT_EQ(stereo_downmix_pan(L("side_bad"), 6), back);  // rejected by the normaliser
}

// Each row sets the switches against each other. A stereo fold rules out the centre lift and its
// compressor, the enhancer is used only for mono, stereo or an unknown count of 0 and behind a
// fold, and layouts without a rule, such as 2.1 or 5.0, pass through untouched unless stereo
// output is asked for.
TEST(FilterGraph, FrontPartRows) {
  using L = std::optional<std::string>;
  const std::string back = "pan=stereo|FL=FL+0.707*FC+0.5*BL|FR=FR+0.707*FC+0.5*BR";
  const std::string fold71 =
      "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL|FR=FR+0.707*FC+0.35*BR+0.35*SR";
  const std::string side = "pan=stereo|FL=FL+0.707*FC+0.5*SL|FR=FR+0.707*FC+0.5*SR";
  struct Case {
    unsigned channels;
    L layout;
    bool stereo;
    bool enhance;
    bool centre;
    std::string front;  // empty: the graph begins with the high-pass
  };
  // The second pan belongs to the enhancer and stays even when the input was already stereo,
  // because the enhancer's output has a separate centre.
  const std::string enhance =
      "dialoguenhance=original=1:enhance=1:voice=4,pan=stereo|FL=FL+0.707*FC|FR=FR+0.707*FC";
  const Case cases[] = {
      {1, L("mono"), false, true, false, enhance},
      {1, L("mono"), true, true, false, enhance},
      {0, L(), false, true, false, enhance},
      {2, L("stereo"), true, false, true, ""},
      {1, L("mono"), true, false, false, ""},
      {6, L("5.1"), true, false, true, back},
      {6, L("5.1(side)"), true, true, true, side + "," + enhance},
      {6, L("5.1"), false, false, false, "pan=5.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR"},
      {6, L(), false, false, false, "pan=5.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR"},
      {6, L("5.1(side)"), false, true, false,
       "pan=5.1(side)|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|SL=SL|SR=SR"},
      {8, L("7.1"), false, true, true,
       "pan=7.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR|SL=SL|SR=SR"},
      {8, L("7.1(wide)"), false, false, false, ""},
      {8, L("7.1(wide)"), true, false, false,
       "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*BL|FR=FR+0.707*FC+0.707*FRC+0.5*BR"},
      {8, L("7.1(wide-side)"), true, false, false,
       "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*SL|FR=FR+0.707*FC+0.707*FRC+0.5*SR"},
      // Without a layout FFmpeg decodes eight channels as 7.1: its fold, its centre lift.
      {8, L(), true, false, false, fold71},
      {8, L(), false, false, false,
       "pan=7.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR|SL=SL|SR=SR"},
      {6, L("7.1"), true, false, false, back},
      {7, L("6.1"), false, true, true, ""},
      {3, L("2.1"), false, true, false, ""},
      {5, L("5.0"), false, false, true, ""},
      {10, L(), false, false, false, ""},
  };
  for (const Case& c : cases) {
    FilterOptions o = options(Preset::Balanced, 50, 0, c.channels, c.layout, c.stereo);
    o.dialogue_enhance = c.enhance;
    o.surround_dialogue_mode = c.centre;
    const std::string text = build_filter_graph(o, 4).text;
    // The expected start runs on into the high-pass and the band split, so an empty front proves
    // that nothing stands before them, and a filled one that nothing follows it.
    const std::string expected_start =
        "[0:4]" + (c.front.empty() ? std::string() : c.front + ",") + "highpass=f=80,acrossover=";
    EXPECT_TRUE(starts_with(text, expected_start))
        << c.channels << " " << c.layout.value_or("-") << " stereo=" << c.stereo << "\n"
        << text;
  }
}

// Layouts whose names the fold rules do not cover: each fold names only channels the layout
// has (FFmpeg's pan would silently drop the others and lose the surround channels).
TEST(StereoDownmixPan, LayoutsWithoutBackPairTakeSideOrFullFold) {
  const std::string fold71 =
      "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL|FR=FR+0.707*FC+0.35*BR+0.35*SR";
  const std::string side = "pan=stereo|FL=FL+0.707*FC+0.5*SL|FR=FR+0.707*FC+0.5*SR";
  const std::string back = "pan=stereo|FL=FL+0.707*FC+0.5*BL|FR=FR+0.707*FC+0.5*BR";
  using L = std::optional<std::string>;
  // A back centre goes to both sides at 0.35, which is the surround gain 0.5 lowered by about
  // 0.707 because the channel is heard twice.
  const std::string side_back_centre =
      "pan=stereo|FL=FL+0.707*FC+0.5*SL+0.35*BC|FR=FR+0.707*FC+0.5*SR+0.35*BC";
  const std::string back_back_centre =
      "pan=stereo|FL=FL+0.707*FC+0.5*BL+0.35*BC|FR=FR+0.707*FC+0.5*BR+0.35*BC";
  EXPECT_EQ(stereo_downmix_pan(L("6.0"), 6), side_back_centre);
  // This layout has no FC, so its front-centre pair takes the 0.707 instead, each channel on its
  // own side.
  EXPECT_EQ(stereo_downmix_pan(L("6.0(front)"), 6),
            "pan=stereo|FL=FL+0.707*FLC+0.5*SL|FR=FR+0.707*FRC+0.5*SR");
  // 6.1 adds only the LFE to the channels of 6.0, and the LFE is left out of the fold, so both
  // give the same text.
  EXPECT_EQ(stereo_downmix_pan(L("6.1"), 7), side_back_centre);
  EXPECT_EQ(stereo_downmix_pan(L("6.1(front)"), 7),
            "pan=stereo|FL=FL+0.707*FLC+0.5*SL|FR=FR+0.707*FRC+0.5*SR");
  EXPECT_EQ(stereo_downmix_pan(L("7.0(front)"), 7),
            "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*SL|FR=FR+0.707*FC+0.707*FRC+0.5*SR");
  EXPECT_EQ(stereo_downmix_pan(L("7.0"), 7), fold71);
  // Beside two surround pairs the back centre drops from 0.35 to 0.25, as the pairs themselves
  // drop from 0.5 to 0.35.
  EXPECT_EQ(stereo_downmix_pan(L("octagonal"), 8),
            "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL+0.25*BC|FR=FR+0.707*FC+0.35*BR+0.35*SR+0.25*"
            "BC");
  EXPECT_EQ(stereo_downmix_pan(L("hexagonal"), 6), back_back_centre);
  EXPECT_EQ(stereo_downmix_pan(L("6.1(back)"), 7), back_back_centre);
  EXPECT_EQ(stereo_downmix_pan(L("4.0"), 4),
            "pan=stereo|FL=FL+0.707*FC+0.35*BC|FR=FR+0.707*FC+0.35*BC");
  EXPECT_EQ(stereo_downmix_pan(L("3.0(back)"), 3), "pan=stereo|FL=FL+0.35*BC|FR=FR+0.35*BC");
  EXPECT_EQ(stereo_downmix_pan(L("5.0"), 5), back);
  // The back fold also names FC, which quad lacks; pan ignores that term, and all four channels
  // are still folded.
  EXPECT_EQ(stereo_downmix_pan(L("quad"), 4), back);
}

// Six-channel layouts without LFE keep their own channels in surround output; those with a
// centre get it lifted (and compressed in surround dialogue mode) in their own layout.
TEST(FilterGraph, SixChannelLayoutsWithoutLfeLiftTheirCentreInTheirOwnLayout) {
  struct Case {
    const char* layout;
    std::string pan;  // empty: no front part at all
  };
  // The pan lists the channels in the layout's own order. 6.0(front) has a front-centre pair but
  // no FC, so there is nothing to lift or compress, even in surround dialogue mode.
  const Case cases[] = {
      {"6.0", "pan=6.0|FL=FL|FR=FR|FC=1.2*FC|BC=BC|SL=SL|SR=SR"},
      {"hexagonal", "pan=hexagonal|FL=FL|FR=FR|FC=1.2*FC|BL=BL|BR=BR|BC=BC"},
      {"6.0(front)", ""},
  };
  for (const Case& c : cases) {
    for (bool centre : {false, true}) {
      FilterOptions o = options(Preset::Balanced, 50, 0, 6, std::string(c.layout));
      o.surround_dialogue_mode = centre;
      const std::string text = build_filter_graph(o, 1).text;
      std::string front;
      if (!c.pan.empty() && centre) {
        // The pad names are fixed and matched by position: in 6.0 the fourth pad, fclfe, carries
        // BC, and in hexagonal it carries BL. The compressor takes the third pad, which is FC in
        // both, so the names of the others do not affect the result.
        front = std::string("channelsplit=channel_layout=") + c.layout +
                "[fcfl][fcfr][fcfc][fclfe][fcbl][fcbr];[fcfc]acompressor=threshold=-20dB:"
                "ratio=3:attack=200:release=1500:detection=peak[fcfc_c];[fcfl][fcfr][fcfc_c]"
                "[fclfe][fcbl][fcbr]join=inputs=6:channel_layout=" +
                c.layout + "[fcdrc];[fcdrc]";
      }
      const std::string expected =
          "[0:1]" + front + c.pan + (c.pan.empty() ? "" : ",") + "highpass=f=80,";
      EXPECT_TRUE(starts_with(text, expected)) << c.layout << " centre=" << centre << "\n" << text;
    }
  }
}

// Seven channels get neither the centre compressor nor the lift, even with surround dialogue mode
// on, and the stream index goes into the input pad unchanged.
TEST(FilterGraph, SevenChannelsAtIndexThreeHaveNoFront) {
  FilterOptions o = options(Preset::Strong, 50, 0, 7, std::nullopt);
  o.surround_dialogue_mode = true;
  EXPECT_TRUE(starts_with(build_filter_graph(o, 3).text, "[0:3]highpass=f=80,"));
}

// The enhancer already ends in a stereo pan, so asking for stereo output adds no further fold and
// both modes give the same front.
TEST(FilterGraph, MonoWithDialogueEnhanceInBothModes) {
  for (bool stereo : {false, true}) {
    FilterOptions o = options(Preset::Gentle, 50, 0, 1, "mono", stereo);
    o.dialogue_enhance = true;
    EXPECT_TRUE(
        starts_with(build_filter_graph(o, 0).text,
                    "[0:0]dialoguenhance=original=1:enhance=1:voice=4,pan=stereo|FL=FL+0.707*"
                    "FC|FR=FR+0.707*FC,highpass=f=80,"));
  }
}

TEST(FilterGraph, LargeStreamIndexAndOutOfRangeBoost) {
  FilterOptions o = options(Preset::Balanced, 1e9, 0);
  // The largest unsigned 64-bit index must be printed in full; a narrower or signed type on the
  // way would change the pad.
  const FilterGraph graph = build_filter_graph(o, 18446744073709551615ull);
  EXPECT_TRUE(starts_with(graph.text, "[0:18446744073709551615]highpass=f=80,"));
  // The boost is held to 100, so x = 2.6 * 1.5 = 3.9, e1 = 1.1 * 3.9 = 4.29, printed as 4.3, and
  // e3 = 0.45 * 3.9 = 1.755, printed as 1.8.
  EXPECT_EQ(equaliser_of(graph.text), equaliser("4.3", "3.9", "1.8"));  // b = 1.5
}

}  // namespace
}  // namespace qdrc
