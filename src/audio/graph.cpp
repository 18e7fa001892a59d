#include "audio/graph.hpp"

#include <algorithm>

#include "base/text/text.hpp"
#include "media/layout.hpp"

namespace qdrc {

namespace {

// The layout is normalised again here: a FilterOptions may have been filled by hand. Without
// one (a stream that states none, a record of an older probe, a name the guard drops) it is the
// layout FFmpeg guesses from the channel count and decodes the stream in, so the pan filters
// name the channels FFmpeg hands them.
std::string layout_or_guess(const std::optional<std::string>& layout, std::uint32_t channels) {
  if (std::optional<std::string> kept = normalize_channel_layout(layout)) return *kept;
  return std::string(guessed_channel_layout(channels).value_or(std::string_view()));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Raised to `lo`, then lowered to `hi` (in that order, as the limits are stated).
double limit(double value, double lo, double hi) {
  return std::min(std::max(value, lo), hi);
}

constexpr std::string_view kDialogueEnhance =
    "dialoguenhance=original=1:enhance=1:voice=4,pan=stereo|FL=FL+0.707*FC|FR=FR+0.707*FC";
constexpr std::string_view kCentrePan51 = "pan=5.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR";
constexpr std::string_view kCentrePan51Side =
    "pan=5.1(side)|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|SL=SL|SR=SR";
// The same centre lift for the six-channel layouts without LFE that have a centre.
constexpr std::string_view kCentrePan60 = "pan=6.0|FL=FL|FR=FR|FC=1.2*FC|BC=BC|SL=SL|SR=SR";
constexpr std::string_view kCentrePanHexagonal =
    "pan=hexagonal|FL=FL|FR=FR|FC=1.2*FC|BL=BL|BR=BR|BC=BC";
constexpr std::string_view kCentrePan71 =
    "pan=7.1|FL=FL|FR=FR|FC=1.2*FC|LFE=LFE|BL=BL|BR=BR|SL=SL|SR=SR";
constexpr std::string_view kDownmix71 =
    "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL|FR=FR+0.707*FC+0.35*BR+0.35*SR";
constexpr std::string_view kDownmixSide = "pan=stereo|FL=FL+0.707*FC+0.5*SL|FR=FR+0.707*FC+0.5*SR";
constexpr std::string_view kDownmixBack = "pan=stereo|FL=FL+0.707*FC+0.5*BL|FR=FR+0.707*FC+0.5*BR";
// The front-centre pair (FLC, FRC) sits between the centre and the front pair and carries the
// dialogue of a front-heavy mix: each side takes its own at the centre's coefficient.
constexpr std::string_view kDownmixFrontPairSide =
    "pan=stereo|FL=FL+0.707*FLC+0.5*SL|FR=FR+0.707*FRC+0.5*SR";
constexpr std::string_view kDownmixWideSide =
    "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*SL|FR=FR+0.707*FC+0.707*FRC+0.5*SR";
constexpr std::string_view kDownmixWideBack =
    "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.5*BL|FR=FR+0.707*FC+0.707*FRC+0.5*BR";
// A back centre reaches both sides at 0.707 of the gain its layout's surrounds get: 0.35 where
// they get 0.5, 0.25 where they get 0.35.
constexpr std::string_view kDownmixBackCentre = "pan=stereo|FL=FL+0.35*BC|FR=FR+0.35*BC";
constexpr std::string_view kDownmixCentreBackCentre =
    "pan=stereo|FL=FL+0.707*FC+0.35*BC|FR=FR+0.707*FC+0.35*BC";
constexpr std::string_view kDownmixSideBackCentre =
    "pan=stereo|FL=FL+0.707*FC+0.5*SL+0.35*BC|FR=FR+0.707*FC+0.5*SR+0.35*BC";
constexpr std::string_view kDownmixBackBackCentre =
    "pan=stereo|FL=FL+0.707*FC+0.5*BL+0.35*BC|FR=FR+0.707*FC+0.5*BR+0.35*BC";
constexpr std::string_view kDownmixOctagonal =
    "pan=stereo|FL=FL+0.707*FC+0.35*BL+0.35*SL+0.25*BC|FR=FR+0.707*FC+0.35*BR+0.35*SR+0.25*BC";
// Every channel of the 16: the wide pair with the front (0.707), the top front pair at 0.5 and
// its centre at 0.354 to both sides, the top back as the back (0.35, its centre 0.25 to both).
constexpr std::string_view kDownmixHexadecagonal =
    "pan=stereo|FL=FL+0.707*FC+0.707*WL+0.35*BL+0.35*SL+0.25*BC+0.5*TFL+0.354*TFC+0.35*TBL+0.25*"
    "TBC|FR=FR+0.707*FC+0.707*WR+0.35*BR+0.35*SR+0.25*BC+0.5*TFR+0.354*TFC+0.35*TBR+0.25*TBC";
constexpr std::string_view kDownmix222 =
    "pan=stereo|FL=FL+0.707*FC+0.707*FLC+0.35*BL+0.35*SL+0.25*BC|FR=FR+0.707*FC+0.707*FRC+0.35*"
    "BR+0.35*SR+0.25*BC";

// Layouts whose names do not say where their channels are, so the rules of stereo_downmix_pan
// would fold them with channels they lack (FFmpeg's pan ignores channels the source lacks, so
// a fold naming the wrong ones silently loses the right ones).
struct NamedFold {
  std::string_view layout;
  std::string_view pan;
};
constexpr NamedFold kNamedFolds[] = {
    // Surrounds at the sides and the back, which the back fold would miss.
    {"7.0", kDownmix71},
    // A back centre.
    {"3.0(back)", kDownmixBackCentre},
    {"4.0", kDownmixCentreBackCentre},
    {"4.1", kDownmixCentreBackCentre},
    {"6.0", kDownmixSideBackCentre},
    {"6.1", kDownmixSideBackCentre},
    {"hexagonal", kDownmixBackBackCentre},
    {"6.1(back)", kDownmixBackBackCentre},
    {"octagonal", kDownmixOctagonal},
    // A front-centre pair.
    {"6.0(front)", kDownmixFrontPairSide},
    {"6.1(front)", kDownmixFrontPairSide},
    {"7.0(front)", kDownmixWideSide},
    {"7.1(wide-side)", kDownmixWideSide},
    {"7.1(wide)", kDownmixWideBack},
    {"22.2", kDownmix222},
    // Only ever the guess for 16 channels: the layout guard does not pass the name.
    {"hexadecagonal", kDownmixHexadecagonal},
};

constexpr std::string_view kLowBandCompressor =
    "acompressor=threshold=0.1:ratio=2:attack=80:release=600:knee=3";
constexpr std::string_view kHighBandCompressor =
    "acompressor=threshold=0.15:ratio=2:attack=60:release=500:knee=3";

struct Range {
  double factor;
  double lo;
  double hi;
  double of(double b) const { return limit(b * factor, lo, hi); }
};

struct PresetConstants {
  Range equaliser;
  double compressor_threshold;
  double compressor_ratio;
  double compressor_mix;
  bool compander;
  int dynaudnorm_f;
  int dynaudnorm_g;
  Range dynaudnorm_m;
  Range dynaudnorm_r;
  std::string_view mid_first_weights;  // speech band, low band, high band
  double limiter_limit;
};

const PresetConstants& constants_of(Preset preset) {
  static const PresetConstants gentle{.equaliser = {1.5, 0.8, 2.8},
                                      .compressor_threshold = 0.18,
                                      .compressor_ratio = 1.3,
                                      .compressor_mix = 0.2,
                                      .compander = false,
                                      .dynaudnorm_f = 750,
                                      .dynaudnorm_g = 75,
                                      .dynaudnorm_m = {2.4, 1.8, 3.2},
                                      .dynaudnorm_r = {0.05, 0.03, 0.08},
                                      .mid_first_weights = "1 1 1",
                                      .limiter_limit = 0.98};
  static const PresetConstants balanced{.equaliser = {2.6, 1.5, 4.2},
                                        .compressor_threshold = 0.16,
                                        .compressor_ratio = 1.45,  // written "1.4": below 1.45
                                        .compressor_mix = 0.28,
                                        .compander = false,
                                        .dynaudnorm_f = 750,
                                        .dynaudnorm_g = 75,
                                        .dynaudnorm_m = {3.2, 2.4, 4.6},
                                        .dynaudnorm_r = {0.07, 0.04, 0.10},
                                        .mid_first_weights = "1.12 0.92 0.92",
                                        .limiter_limit = 0.95};
  static const PresetConstants strong{.equaliser = {4.0, 2.6, 6.0},
                                      .compressor_threshold = 0.14,
                                      .compressor_ratio = 1.7,
                                      .compressor_mix = 0.38,
                                      .compander = true,
                                      .dynaudnorm_f = 700,
                                      .dynaudnorm_g = 75,
                                      .dynaudnorm_m = {4.2, 3.0, 6.5},
                                      .dynaudnorm_r = {0.09, 0.06, 0.14},
                                      .mid_first_weights = "1.2 0.86 0.86",
                                      .limiter_limit = 0.93};
  switch (preset) {
    case Preset::Gentle:
      return gentle;
    case Preset::Strong:
      return strong;
    case Preset::Balanced:
      break;
  }
  return balanced;
}

// Splits a 6-channel source, compresses its centre alone and joins it again onto [fcdrc]. The
// pads are named after the 5.1 channels; in every layout passed here the centre is the third
// channel, so [fcfc] is the centre.
std::string centre_compressor(std::string_view layout) {
  std::string text = "channelsplit=channel_layout=";
  text += layout;
  text +=
      "[fcfl][fcfr][fcfc][fclfe][fcbl][fcbr];[fcfc]acompressor=threshold=-20dB:ratio=3:attack="
      "200:release=1500:detection=peak[fcfc_c];[fcfl][fcfr][fcfc_c][fclfe][fcbl][fcbr]join="
      "inputs=6:channel_layout=";
  text += layout;
  text += "[fcdrc]";
  return text;
}

// How a six-channel source is lifted in surround output: the layout its centre compressor
// splits and joins, and the pan that lifts its centre while passing every other channel.
struct SixChannelLift {
  std::string_view layout;
  std::string_view centre_pan;
};

// Layouts without LFE keep their own channels (a 5.1 pan would name channels they lack, which
// FFmpeg's pan silently drops); "6.0(front)" has no centre to lift and passes the front
// unchanged. Other six-channel streams are taken as 5.1 or, naming "side", 5.1(side).
std::optional<SixChannelLift> six_channel_lift(std::string_view layout) {
  if (layout == "6.0(front)") return std::nullopt;
  if (layout == "6.0") return SixChannelLift{"6.0", kCentrePan60};
  if (layout == "hexagonal") return SixChannelLift{"hexagonal", kCentrePanHexagonal};
  if (contains(layout, "side")) return SixChannelLift{"5.1(side)", kCentrePan51Side};
  return SixChannelLift{"5.1", kCentrePan51};
}

// The channel-adapting filters between the input pad and the high-pass; empty for none.
std::string front_part(const FilterOptions& options) {
  const std::uint32_t n = options.channels;
  const std::string layout = layout_or_guess(options.channel_layout, n);
  if (n <= 2) return options.dialogue_enhance ? std::string(kDialogueEnhance) : std::string();
  if (options.stereo_output) {
    std::string text = stereo_downmix_pan(options.channel_layout, n);
    if (options.dialogue_enhance) {
      text += ',';
      text += kDialogueEnhance;
    }
    return text;
  }
  if (n == 6) {
    const std::optional<SixChannelLift> lift = six_channel_lift(layout);
    if (!lift) return std::string();
    std::string text;
    if (options.surround_dialogue_mode) {
      text = centre_compressor(lift->layout);
      text += ";[fcdrc]";
    }
    text += lift->centre_pan;
    return text;
  }
  if (n == 8 && layout == "7.1") return std::string(kCentrePan71);
  return std::string();
}

// The speech band's chain: equaliser, compressor, compander (strong only), dynamic normaliser.
std::string middle_chain(const FilterOptions& options, double b) {
  const PresetConstants& k = constants_of(options.preset);
  const double x = std::max(k.equaliser.of(b), 0.5);
  const double e1 = std::min(1.1 * x, 6.5);
  const double e3 = std::max(0.45 * x, 0.25);

  std::string text =
      "firequalizer=gain_entry='entry(0,0);entry(100,-0.5);entry(400,-0.3);entry(1200,";
  text += format_fixed(e1, 1);
  text += ");entry(1800,";
  text += format_fixed(x, 1);
  text += ");entry(2800,";
  text += format_fixed(x, 1);
  text += ");entry(3500,";
  text += format_fixed(e3, 1);
  text += ");entry(8000,0.3)'";

  text += ",acompressor=threshold=";
  text += format_fixed(k.compressor_threshold, 2);
  text += ":ratio=";
  text += format_fixed(k.compressor_ratio, 1);
  text += ":attack=280:release=1800:knee=6:makeup=1.00:detection=rms:link=average:mix=";
  text += format_fixed(k.compressor_mix, 2);

  if (k.compander) {
    text +=
        ",compand=attacks=0.35:decays=2.8:points=-80/-80|-55/-47|-38/-32|-24/-21|0/-4:soft-knee="
        "6:gain=";
    text += format_fixed(limit(0.9 * b, 0.4, 1.8), 1);
    text += ":delay=0.2";
  }

  text += ",dynaudnorm=f=";
  text += std::to_string(k.dynaudnorm_f);
  text += ":g=";
  text += std::to_string(k.dynaudnorm_g);
  text += ":m=";
  text += format_fixed(k.dynaudnorm_m.of(b), 1);
  text += ":p=0.90:r=";
  text += format_fixed(k.dynaudnorm_r.of(b), 2);
  text += ":s=";
  text += options.night_mode ? "12" : "0";
  // t=0: dynaudnorm leaves frames below the threshold out of its smoothing's sum without
  // weighing the rest up, so the look-ahead's silent frames at the end of the file (and any
  // near-silent stretch) pulled the gain of the half window before them (some 28 s) down.
  // Counted, they carry the highest gain, which the minimum filter passes over.
  text += ":t=0:o=0.20:b=1";
  return text;
}

std::string three_band_section(const FilterOptions& options, double b) {
  const PresetConstants& k = constants_of(options.preset);
  std::string text = "acrossover=split=250 4000:order=4th[lo][mi][hi];[lo]";
  text += kLowBandCompressor;
  text += "[lo_p];[mi]";
  text += middle_chain(options, b);
  text += "[mi_p];[hi]";
  text += kHighBandCompressor;
  // The speech band comes last out of its look-ahead: mixed first with duration=first, amix
  // waits for it to the end instead of ending the other bands while they are still held.
  text += "[hi_p];[mi_p][lo_p][hi_p]amix=inputs=3:normalize=0:duration=first:weights=";
  text += k.mid_first_weights;
  text += "[mix];[mix]alimiter=limit=";
  text += format_fixed(k.limiter_limit, 2);
  // asc=1: without it, Debian's FFmpeg 5.1 limiter plans its gain towards a stored over-limit
  // frame from that frame's peak on the first two channels only, so a peak on the centre of a
  // surround stream (common after the centre lift) drives the gain below zero and flips a run
  // of centre samples: a click above the limit. With asc=1 it releases towards an average
  // reduction instead and the output stays within the limit.
  text += ":attack=5:release=50:level=disabled:asc=1";
  // loudnorm's dynamic mode takes only 192 kHz, and FFmpeg would carry that rate up into the
  // bands: pinned here, both loudness passes hear the graph at the source's rate.
  if (options.sample_rate > 0) {
    text += ",aformat=sample_rates=";
    text += std::to_string(options.sample_rate);
  }
  text += '[';
  text += kDrcOutputLabel;
  text += ']';
  return text;
}

}  // namespace

std::optional<std::string> filter_graph_output_layout(const FilterOptions& options) {
  const std::uint32_t n = options.channels;
  const std::string layout = layout_or_guess(options.channel_layout, n);
  const auto kept = [&]() -> std::optional<std::string> {
    if (layout.empty()) return std::nullopt;
    return layout;
  };
  if (n <= 2) return options.dialogue_enhance ? std::optional<std::string>("stereo") : kept();
  if (options.stereo_output) return "stereo";
  if (n == 6) {
    const std::optional<SixChannelLift> lift = six_channel_lift(layout);
    if (lift) return std::string(lift->layout);  // the centre pan names it
  }
  return kept();
}

std::uint32_t filter_graph_output_channels(const FilterOptions& options) {
  if (options.stereo_output && options.channels > 2) return 2;
  if (options.dialogue_enhance && options.channels <= 2) return 2;
  return options.channels;
}

double boost_factor(double dialogue_boost, std::int32_t boost_offset) {
  const double a = limit(dialogue_boost / 50.0, 0.5, 1.5);
  return limit(a * (1.0 + static_cast<double>(boost_offset) / 100.0), 0.5, 1.75);
}

namespace {

// One side's share of channel `channel` ("+0.35*c9"), the first term without its "+"; an
// empty gain is unity.
void add_term(std::string& side, std::string_view gain, std::uint32_t channel) {
  if (!side.empty()) side += '+';
  if (!gain.empty()) {
    side += gain;
    side += '*';
  }
  side += 'c';
  side += std::to_string(channel);
}

// The fold of a stream whose channels have no known place: neither its file nor FFmpeg names a
// layout for its count (9 to 15 channels, a PCM bed of a production), so FFmpeg decodes it
// without one and a fold by channel names would take only the six that FFmpeg's order names.
// Every channel is folded by its number: the first eight in that order (front pair, centre to
// both at 0.707, the fourth, often a low-frequency channel, to both at 0.5, back and side
// pairs at 0.35), every further pair at 0.35 and an odd last one to both at 0.25.
std::string positional_downmix(std::uint32_t channels) {
  std::string left;
  std::string right;
  const auto pair = [&](std::string_view gain, std::uint32_t first) {
    if (first < channels) add_term(left, gain, first);
    if (first + 1 < channels) add_term(right, gain, first + 1);
  };
  const auto both = [&](std::string_view gain, std::uint32_t channel) {
    if (channel >= channels) return;
    add_term(left, gain, channel);
    add_term(right, gain, channel);
  };
  pair("", 0);
  both("0.707", 2);
  both("0.5", 3);
  std::uint32_t next = 4;
  for (; next + 1 < channels; next += 2) pair("0.35", next);
  both("0.25", next);
  return "pan=stereo|FL=" + left + "|FR=" + right;
}

}  // namespace

std::string stereo_downmix_pan(const std::optional<std::string>& channel_layout,
                               std::uint32_t channels) {
  const std::string layout = layout_or_guess(channel_layout, channels);
  if (layout.empty() && channels > 2) return positional_downmix(channels);
  for (const NamedFold& fold : kNamedFolds) {
    if (layout == fold.layout) return std::string(fold.pan);
  }
  if (channels > 7 && contains(layout, "7.1") && !contains(layout, "wide")) {
    return std::string(kDownmix71);
  }
  if (contains(layout, "side")) return std::string(kDownmixSide);
  return std::string(kDownmixBack);
}

FilterGraph build_filter_graph(const FilterOptions& options, std::uint64_t stream_index) {
  const double b = boost_factor(options.dialogue_boost, options.boost_offset);
  std::string text = "[0:" + std::to_string(stream_index) + "]";
  const std::string front = front_part(options);
  if (!front.empty()) {
    text += front;
    text += ',';
  }
  text += "highpass=f=80,";
  text += three_band_section(options, b);
  return {std::move(text), std::string(kDrcOutputLabel)};
}

}  // namespace qdrc
