/*
 * Pins the two-pass loudness chain down to exact filter text and error wording. A first-pass graph
 * gets a loudnorm stage that prints JSON, the parser turns that log into a LoudnormMeasurement of
 * number texts, and the second-pass builder writes them back as loudnorm options, falls back to a
 * plain volume gain, or returns no graph. A separate group reads ebur128 logs into LoudnessStats
 * and writes those as JSON. kMeasured holds the readings printed in kLoudnormLog, so the two must
 * change together.
 */
#include "audio/loudness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qdrc {
namespace {

// The label must equal the last pad in the text, because the appended stage takes its input from
// the label: [aout] closes the job's chain and opens loudnorm's.
const FilterGraph kJobGraph{"[0:1]highpass=f=80[aout]", "aout"};

// The parser cuts from the first opening brace to the last closing one, so the JSON block must
// stay the sole text here with braces. The output_* and normalization_type members are there to be
// skipped.
constexpr const char* kLoudnormLog =
    "size=N/A time=00:00:02.00 bitrate=N/A speed=4.86x    \n"
    "video:0kB audio:1515kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
    "unknown\n"
    "[Parsed_loudnorm_10 @ 0x556081a16dc0] \n"
    "{\n"
    "\t\"input_i\" : \"-27.61\",\n"
    "\t\"input_tp\" : \"-4.47\",\n"
    "\t\"input_lra\" : \"18.06\",\n"
    "\t\"input_thresh\" : \"-39.20\",\n"
    "\t\"output_i\" : \"-23.01\",\n"
    "\t\"output_tp\" : \"-17.09\",\n"
    "\t\"output_lra\" : \"0.00\",\n"
    "\t\"output_thresh\" : \"-33.01\",\n"
    "\t\"normalization_type\" : \"dynamic\",\n"
    "\t\"target_offset\" : \"0.58\"\n"
    "}\n"
    "[AVIOContext @ 0x5560819af9c0] Statistics: 1217638 bytes read, 1 seeks\n";

// The order is input_i, input_tp, input_lra, input_thresh, target_offset, with all_channels_i left
// unset. The readings stay as printed text until the second-pass graph is built.
const LoudnormMeasurement kMeasured{"-27.61", "-4.47", "18.06", "-39.20", "0.58"};

TEST(FirstPassFilter, AppendsMeasuringStage) {
  FilterGraph pass1 = build_first_pass_filter(kJobGraph);
  EXPECT_EQ(pass1.text,
            "[0:1]highpass=f=80[aout];[aout]loudnorm=I=-23:TP=-2:LRA=7:print_format=json[lnout]");
  EXPECT_EQ(pass1.label, "lnout");
  FilterGraph preview = build_first_pass_filter({"[0:0]anull[previewout]", "previewout"});
  EXPECT_EQ(
      preview.text,
      "[0:0]anull[previewout];[previewout]loudnorm=I=-23:TP=-2:LRA=7:print_format=json[lnout]");
}

// The I, TP and LRA targets repeat those of the first pass. If they differed, an offset measured
// for one goal would be applied to another.
TEST(SecondPassFilter, AppendsLinearStageWithTwoDecimals) {
  std::optional<FilterGraph> pass2 = build_second_pass_filter(kJobGraph, kMeasured);
  ASSERT_TRUE(pass2);
  EXPECT_EQ(pass2->label, "lnout");
  EXPECT_EQ(pass2->text,
            "[0:1]highpass=f=80[aout];[aout]loudnorm=I=-23:TP=-2:LRA=7:measured_I=-27.61:"
            "measured_TP=-4.47:measured_LRA=18.06:measured_thresh=-39.20:offset=0.58:linear=true:"
            "print_format=summary[lnout]");
}

// Outputs of more than six channels: pass 1 meters all of them before loudnorm, and pass 2
// moves loudnorm's target by what its six-channel reading missed.
TEST(FirstPassFilter, MetersAllChannelsWhenAsked) {
  EXPECT_EQ(build_first_pass_filter(kJobGraph, true).text,
            "[0:1]highpass=f=80[aout];[aout]ebur128=framelog=verbose,loudnorm=I=-23:TP=-2:LRA=7:"
            "print_format=json[lnout]");
  const std::string log = std::string(
                              "[Parsed_ebur128_9 @ 0x1] Summary:\n\n  Integrated loudness:\n    "
                              "I:         -21.7 LUFS\n    Threshold: -32.0 LUFS\n") +
                          kLoudnormLog;
  EXPECT_EQ(read_all_channels_loudness(log), "-21.7");
  EXPECT_EQ(read_all_channels_loudness(kLoudnormLog), std::nullopt);
  EXPECT_EQ(read_all_channels_loudness("    I:         -inf LUFS\n"), std::nullopt);
}

// The new target is -23 plus loudnorm's reading minus the all-channel reading. For -26.31 that is
// -23 + (-27.61 + 26.31) = -24.30: the audio is louder than loudnorm reads it, so loudnorm has to
// aim lower. A shifted target is written with two decimals even when the shift is zero.
TEST(SecondPassFilter, AllChannelsReadingMovesTheTarget) {
  const auto pass2_target = [](std::optional<std::string> all) {
    LoudnormMeasurement measured = kMeasured;  // loudnorm read -27.61
    measured.all_channels_i = std::move(all);
    const std::optional<FilterGraph> pass2 = build_second_pass_filter(kJobGraph, measured);
    // A missing graph becomes the word none, so the comparison fails with a readable value instead
    // of dereferencing an empty optional.
    if (!pass2) return std::string("none");
    const std::size_t at = pass2->text.find("loudnorm=");
    return pass2->text.substr(at, pass2->text.find(":TP=", at) - at);
  };
  EXPECT_EQ(pass2_target(std::nullopt), "loudnorm=I=-23");
  EXPECT_EQ(pass2_target("-26.31"), "loudnorm=I=-24.30");  // 1.3 LU louder over all channels
  EXPECT_EQ(pass2_target("-27.61"), "loudnorm=I=-23.00");
  // The formula gives -23 + (-27.61 + 80) = 29.39, which is cut to -5, the top of the range
  // loudnorm takes for I.
  EXPECT_EQ(pass2_target("-80"), "loudnorm=I=-5.00");  // held within loudnorm's range
  EXPECT_EQ(pass2_target("-inf"), "loudnorm=I=-23");   // unusable: the plain target
  EXPECT_EQ(pass2_target("x"), "loudnorm=I=-23");
}

// Sound only on channels loudnorm's meter does not count: its reading is silent, the
// all-channel one is not, and a linear gain brings all channels to the target.
TEST(SecondPassFilter, AllChannelsGainWhereLoudnormHeardNothing) {
  // The infinite input_i and target_offset would be refused by the loudnorm stage, so the graph
  // here depends on the all-channel reading.
  LoudnormMeasurement measured{"-inf", "-15.99", "0.00", "-70.00", "inf"};
  measured.all_channels_i = "-28.1";
  const std::optional<FilterGraph> pass2 = build_second_pass_filter(kJobGraph, measured);
  ASSERT_TRUE(pass2);
  // The gain is -23 + 28.1 = 5.10 dB. The peak would land at -15.99 + 5.10 = -10.89 dBTP, under
  // -2, so nothing holds it back.
  EXPECT_EQ(pass2->text, "[0:1]highpass=f=80[aout];[aout]volume=5.10dB[lnout]");
  // The peak leaves room for -2 + 5 = 3.00 dB, and the smaller of the two gains is used, which
  // ends 2.1 LU short of the loudness target.
  measured.input_tp = "-5.00";  // +5.1 dB would pass the true-peak target: held at it
  EXPECT_EQ(build_second_pass_filter(kJobGraph, measured)->text,
            "[0:1]highpass=f=80[aout];[aout]volume=3.00dB[lnout]");
  measured.all_channels_i = "-inf";
  EXPECT_FALSE(build_second_pass_filter(kJobGraph, measured));
  measured.all_channels_i = std::nullopt;
  EXPECT_FALSE(build_second_pass_filter(kJobGraph, measured));
}

// Runs each text through target_offset and looks at what is written back. Exponents, a leading
// plus and a bare leading or trailing point are accepted; surrounding spaces, hexadecimal and
// non-finite words are not, although strtod would take several of those. The halves -0.125 and
// 0.375 are exact in binary and round to the even digit, giving -0.12 and 0.38.
TEST(SecondPassFilter, NumberForms) {
  struct Case {
    std::string text;
    std::string written;  // empty: no graph
  };
  for (const Case& c : {Case{"7.3", "7.30"},
                        Case{"-0.125", "-0.12"},
                        Case{"0.375", "0.38"},
                        Case{"1e1", "10.00"},
                        Case{".5", "0.50"},
                        Case{"5.", "5.00"},
                        Case{"-2.5E-1", "-0.25"},
                        Case{"+3", "3.00"},
                        Case{" 7.3", ""},
                        Case{"7.3 ", ""},
                        Case{"", ""},
                        Case{"N/A", ""},
                        Case{"0x1p3", ""},
                        Case{"1e", ""},
                        Case{".", ""},
                        Case{"--1", ""},
                        Case{"inf", ""},
                        Case{"-inf", ""},
                        Case{"+Infinity", ""},
                        Case{"nan", ""},
                        Case{"NaN", ""}}) {
    LoudnormMeasurement m = kMeasured;
    m.target_offset = c.text;
    std::optional<FilterGraph> pass2 = build_second_pass_filter(kJobGraph, m);
    if (c.written.empty()) {
      EXPECT_FALSE(pass2) << c.text;
    } else {
      ASSERT_TRUE(pass2) << c.text;
      // Matching through to :linear=true pins the end of the number too, so extra decimals such as
      // 7.300 would fail.
      EXPECT_NE(pass2->text.find(":offset=" + c.written + ":linear=true"), std::string::npos)
          << c.text << " -> " << pass2->text;
    }
  }
}

// The ranges loudnorm accepts; a graph outside them would make the encode fail.
TEST(SecondPassFilter, OnlyValuesLoudnormAccepts) {
  struct Case {
    int field;  // 0 input_i, 1 input_tp, 2 input_lra, 3 input_thresh, 4 target_offset
    std::string text;
    bool accepted;
  };
  // Limits apply to the value as rounded to two decimals: -99.004 becomes -99.00 and passes,
  // -99.006 becomes -99.01 and does not. In the same way -0.001 passes as an input_lra, whose
  // floor is 0.
  const Case cases[] = {
      {0, "-99.00", true}, {0, "-99.004", true}, {0, "-99.006", false}, {0, "0.00", true},
      {0, "0.004", true},  {0, "0.01", false},   {0, "-inf", false},    {1, "-99", true},
      {1, "99", true},     {1, "99.01", false},  {1, "-inf", false},    {2, "0", true},
      {2, "-0.001", true}, {2, "-0.01", false},  {2, "99", true},       {2, "100", false},
      {3, "-70.00", true}, {3, "1", false},      {3, "-120", false},    {4, "inf", false},
      {4, "-99", true},    {4, "-99.5", false},
  };
  for (const Case& c : cases) {
    LoudnormMeasurement m = kMeasured;
    // This order gives the field numbers their meaning. The pointers lead into the case's fresh
    // copy, where the other four texts stay good, so a refusal comes from one value alone.
    std::string* texts[] = {&m.input_i, &m.input_tp, &m.input_lra, &m.input_thresh,
                            &m.target_offset};
    *texts[c.field] = c.text;
    EXPECT_EQ(build_second_pass_filter(kJobGraph, m).has_value(), c.accepted)
        << c.field << " " << c.text;
  }
  // What a silent track measures.
  EXPECT_FALSE(build_second_pass_filter(kJobGraph, {"-inf", "-inf", "0.00", "-70.00", "inf"}));
}

TEST(SecondPassFilter, AnyUnreadableTextGivesNothing) {
  // Any one of the five texts failing gives nothing.
  for (int field = 0; field < 5; ++field) {
    LoudnormMeasurement m = kMeasured;
    std::string* texts[] = {&m.input_i, &m.input_tp, &m.input_lra, &m.input_thresh,
                            &m.target_offset};
    *texts[field] = "N/A";
    EXPECT_FALSE(build_second_pass_filter(kJobGraph, m)) << field;
  }
}

// A linear second pass applies one constant gain, -23 minus the integrated reading. The peak plus
// that gain must not exceed -2 dBTP and the range must not exceed 7 LU, each tightened by the
// margin. Unreadable or infinite readings give false.
TEST(SecondPassIsLinear, BoundsAndMargin) {
  struct Case {
    const char* i;
    const char* tp;
    const char* lra;
    double margin;
    bool linear;
  };
  // With margin 0.1 the limits become -2.1 dBTP and 6.9 LU. A peak of -6.05 raised by 4 dB ends at
  // -2.05 and fails, while -6.11 ends at -2.11 and passes.
  const Case cases[] = {
      {"-27.00", "-6.00", "7.00", 0, true},     // both on their bounds
      {"-27.00", "-5.99", "7.00", 0, false},    // the peak after +4 dB over -2 dBTP
      {"-27.00", "-6.00", "7.01", 0, false},    // the range over 7 LU
      {"-20.00", "-1.00", "3.00", 0, true},     // turned down: -4 dBTP after
      {"-27.00", "-6.05", "6.95", 0.1, false},  // inside, but not by the margin
      {"-27.00", "-6.11", "6.89", 0.1, true},
      {"-inf", "-inf", "0.00", 0, false},  // a silent track
      {"nan", "-6.00", "3.00", 0, false},
      {"-27.00", "", "3.00", 0, false},
      {"-27.00", "-6.00", "inf", 0, false},
      {"-27.00", "-6.00", "0.00", 0, false},  // loudnorm's "not measured"
      {"-27.00", "99.00", "3.00", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.i) + " " + c.tp + " " + c.lra);
    const LoudnormMeasurement m{c.i, c.tp, c.lra, "-37.00", "0.00"};
    EXPECT_EQ(second_pass_is_linear(m, c.margin), c.linear);
  }
}

TEST(ParseLoudnormJson, ReadsBlockFromLog) {
  Result<LoudnormMeasurement> m = parse_loudnorm_json(kLoudnormLog);
  ASSERT_TRUE(m.ok()) << app_error_message(m.error());
  EXPECT_EQ(*m, kMeasured);
}

// Members are found by name, so their order is free and an unknown one such as extra is skipped
// with its nested values. In the first input the cut gives just {}, which lacks the required
// members.
TEST(ParseLoudnormJson, ArrayFormAndMemberOrder) {
  Result<LoudnormMeasurement> a =
      parse_loudnorm_json("x [\"-27.61\",\"-4.47\",\"18.06\",\"-39.20\",\"0.58\"] {}");
  // The stretch starts at the first "{": the array form cannot be reached inside a log.
  EXPECT_FALSE(a.ok());
  Result<LoudnormMeasurement> b = parse_loudnorm_json(
      "{\"target_offset\":\"0.58\",\"input_thresh\":\"-39.20\",\"extra\":[1,{\"a\":null}],"
      "\"input_lra\":\"18.06\",\"input_tp\":\"-4.47\",\"input_i\":\"-27.61\"}");
  ASSERT_TRUE(b.ok()) << app_error_message(b.error());
  EXPECT_EQ(*b, kMeasured);
}

TEST(ParseLoudnormJson, Failures) {
  struct Case {
    std::string output;
    std::string message;
  };
  const std::string prefix = "Failed to parse loudnorm JSON: ";
  // In "} then {" both braces exist but in the wrong order, so the stretch is empty and the reader
  // meets the end at column 0. In the last case the stretch takes in both objects: the first ends
  // at column 85 and the stray word starts at column 87.
  const Case cases[] = {
      {"no summary here", "loudnorm JSON not found in output"},
      {"only { opening", "loudnorm JSON not found in output"},
      {"", "loudnorm JSON not found in output"},
      {"} then {", prefix + "EOF while parsing a value at line 1 column 0"},
      {"{\"input_i\": -24.1, \"input_tp\": \"1\", \"input_lra\": \"1\", \"input_thresh\": \"1\","
       " \"target_offset\": \"1\"}",
       prefix + "invalid type: floating point `-24.1`, expected a string at line 1 column 17"},
      {"{\n\"input_i\": \"1\",\n\"input_tp\": \"1\",\n\"input_lra\": \"1\",\n\"input_thresh\": "
       "\"1\"\n}",
       prefix + "missing field `target_offset` at line 6 column 1"},
      {"{\"input_i\": \"1\", \"input_i\": \"2\"}",
       prefix + "duplicate field `input_i` at line 1 column 26"},
      {"{\"input_i\":\"1\",\"input_tp\":\"1\",\"input_lra\":\"1\",\"input_thresh\":\"1\","
       "\"target_offset\":\"1\"} and {\"input_i\":\"1\"}",
       prefix + "trailing characters at line 1 column 87"},
  };
  for (const Case& c : cases) {
    Result<LoudnormMeasurement> m = parse_loudnorm_json(c.output);
    ASSERT_FALSE(m.ok()) << c.output;
    EXPECT_EQ(m.error().kind(), ErrorKind::Probe);
    EXPECT_EQ(m.error().payload(), c.message) << c.output;
  }
}

// Used directly, the reader accepts the array form, where position replaces the names. Too few
// elements are reported at the closing bracket, column 9, and too many at the start of the sixth,
// column 22.
TEST(LoudnormMeasurementJson, WritesMembersInOrderAndReadsArrays) {
  EXPECT_EQ(json::write_compact(loudnorm_measurement_to_json(kMeasured)),
            "{\"input_i\":\"-27.61\",\"input_tp\":\"-4.47\",\"input_lra\":\"18.06\","
            "\"input_thresh\":\"-39.20\",\"target_offset\":\"0.58\"}");
  auto from_array = json::read_document("[\"-27.61\",\"-4.47\",\"18.06\",\"-39.20\",\"0.58\"]",
                                        loudnorm_measurement_reader());
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_EQ(*from_array, kMeasured);
  auto short_array = json::read_document("[\"1\",\"2\"]", loudnorm_measurement_reader());
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().message,
            "invalid length 2, expected struct LoudnormMeasurement with 5 elements at line 1 "
            "column 9");
  auto long_array =
      json::read_document("[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"]", loudnorm_measurement_reader());
  ASSERT_FALSE(long_array.ok());
  EXPECT_EQ(long_array.error().message, "trailing characters at line 1 column 22");
  auto number = json::read_document("12", loudnorm_measurement_reader());
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().message,
            "invalid type: integer `12`, expected struct LoudnormMeasurement at line 1 column 2");
}

// The first run of non-space characters must be a number as a whole, and later runs are not tried.
// Unlike the second-pass number check, -inf is accepted here.
TEST(ParseFirstNumber, FirstRunOnly) {
  EXPECT_FALSE(parse_first_number(""));
  EXPECT_FALSE(parse_first_number(" \t\n"));
  EXPECT_EQ(parse_first_number("   -23.0 LUFS"), -23.0);
  EXPECT_EQ(parse_first_number("-120.7"), -120.7);
  EXPECT_FALSE(parse_first_number("LUFS -23"));
  // The literal is split because a hex escape runs on through the hex digits that follow it:
  // joined, the 5 would become part of the \xA0 escape.
  EXPECT_EQ(parse_first_number("\xC2\xA0"
                               "5"),
            5.0);  // U+00A0 counts as white space
  EXPECT_FALSE(parse_first_number("-23.0LUFS"));
  EXPECT_TRUE(std::isinf(*parse_first_number(" -inf dB")));
}

// Frame lines carry both I: and S:, while the summary carries I: but no S:. Its -30.0 differs from
// the last frame's -11.1, which lets a test tell which line was read. Spacing after the colon
// varies, and the last frame line ends in \r\n.
constexpr const char* kEbur128Log =
    "[Parsed_ebur128_0 @ 0x55dfc956ee80] t: 0.0999792  TARGET:-23 LUFS    M:-120.7 S:-120.7     "
    "I: -70.0 LUFS       LRA:   0.0 LU  FTPK: -10.5 -10.5 dBFS  TPK: -10.5 -10.5 dBFS\n"
    "[Parsed_ebur128_0 @ 0x55dfc956ee80] t: 3.09998    TARGET:-23 LUFS    M: -11.1 S: -11.4     "
    "I: -11.2 LUFS       LRA:   0.0 LU  FTPK: -10.5 -10.5 dBFS  TPK: -10.5 -10.5 dBFS\n"
    "[Parsed_ebur128_0 @ 0x55dfc956ee80] t: 3.19998    TARGET:-23 LUFS    M: -11.1 S:-11.3     "
    "I: -11.1 LUFS       LRA:   0.0 LU  FTPK: -10.5 -10.5 dBFS  TPK: -10.5 -10.5 dBFS\r\n"
    "size=N/A time=00:00:03.20 bitrate=N/A speed=69.2x    \n"
    "video:0kB audio:375kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
    "unknown\n"
    "[Parsed_ebur128_0 @ 0x55dfc956ee80] Summary:\n"
    "\n"
    "  Integrated loudness:\n"
    "    I:         -30.0 LUFS\n"
    "    Threshold: -40.0 LUFS\n"
    "\n"
    "  Loudness range:\n"
    "    LRA:         0.0 LU\n"
    "    Threshold:   0.0 LUFS\n"
    "    LRA low:     0.0 LUFS\n"
    "    LRA high:    0.0 LUFS\n"
    "\n"
    "  True peak:\n"
    "    Peak:      -10.5 dBFS\n";

// The log is walked from its end, so the summary's I: is met before those of the frames, and S:
// comes from the last frame. The gain is the distance up to the -23 target: -23 + 30 = 7.0.
TEST(ParseEbur128Output, SummaryWinsOverFrames) {
  LoudnessStats stats = parse_ebur128_output(kEbur128Log);
  EXPECT_EQ(stats.integrated_lufs, -30.0);
  EXPECT_EQ(stats.short_term_lufs, -11.3);
  EXPECT_EQ(stats.gain_reduction_db, 7.0);
}

TEST(ParseEbur128Output, FramesOnly) {
  std::string log(kEbur128Log);
  // Cutting at the progress line leaves the three frame lines. The last one's -11.1 is already
  // above -23, which would make the gain -11.9, so it is held at 0.
  log = log.substr(0, log.find("size=N/A"));
  LoudnessStats stats = parse_ebur128_output(log);
  EXPECT_EQ(stats.integrated_lufs, -11.1);
  EXPECT_EQ(stats.short_term_lufs, -11.3);
  EXPECT_EQ(stats.gain_reduction_db, 0.0);
}

// Missing readings are NaN, which compares unequal even to itself, hence isnan instead of
// EXPECT_EQ. JSON has no NaN, so they are written as null.
TEST(ParseEbur128Output, EmptyGivesNulls) {
  LoudnessStats stats = parse_ebur128_output("");
  EXPECT_TRUE(std::isnan(stats.integrated_lufs));
  EXPECT_TRUE(std::isnan(stats.short_term_lufs));
  EXPECT_TRUE(std::isnan(stats.gain_reduction_db));
  EXPECT_EQ(serialize_loudness_stats(stats),
            "{\"integrated_lufs\":null,\"short_term_lufs\":null,\"gain_reduction_db\":null}");
}

TEST(ParseEbur128Output, WalkRules) {
  struct Case {
    std::string log;
    double integrated;  // NaN: none
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // An unreadable "I:" under the heading is passed over for an earlier line.
      {"I: -12.0\n  Integrated loudness: I: x\n", -12.0},
      // An unreadable "I:" elsewhere ends the walk: the text up to a second "I:" is tried.
      {"I: -12.0\nI:-5I: more\n", -5.0},
      {"I: -12.0\nI: n/a\n", nan},
      {"I: -20\n", -20.0},
      {"nothing\nhere\n", nan},
  };
  for (const Case& c : cases) {
    LoudnessStats stats = parse_ebur128_output(c.log);
    if (std::isnan(c.integrated)) {
      EXPECT_TRUE(std::isnan(stats.integrated_lufs)) << c.log;
      EXPECT_TRUE(std::isnan(stats.gain_reduction_db)) << c.log;
    } else {
      EXPECT_EQ(stats.integrated_lufs, c.integrated) << c.log;
    }
  }
  EXPECT_EQ(parse_ebur128_output("I: -20\n").gain_reduction_db, 0.0);
  // An unreadable S: is passed over for an earlier line, where an unreadable I: outside the
  // heading would end the walk.
  EXPECT_EQ(parse_ebur128_output("S:-9.5\nS: none\n").short_term_lufs, -9.5);
}

// Whole values keep their .0, and 0.1 is not spelled out to full binary precision. Infinities
// become null, as JSON has no form for them.
TEST(LoudnessStatsJson, ShortestFloats) {
  EXPECT_EQ(serialize_loudness_stats({-30.0, -11.3, 7.0}),
            "{\"integrated_lufs\":-30.0,\"short_term_lufs\":-11.3,\"gain_reduction_db\":7.0}");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(serialize_loudness_stats({-inf, 0.1, inf}),
            "{\"integrated_lufs\":null,\"short_term_lufs\":0.1,\"gain_reduction_db\":null}");
}

}  // namespace
}  // namespace qdrc
