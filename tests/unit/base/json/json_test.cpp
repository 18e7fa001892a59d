/*
 * Checks the JSON layer from both ends: floats and trees become text, and text becomes a Value or
 * a tree of Nodes from which record readers build structs. A reader can be given a parsed Value,
 * and its messages then have no position, or run through read_document, where they carry line and
 * column. Many of the file tests start from one pretty-printed State and swap lines in it by
 * number, so state_json, sample_state and the expected positions have to change together.
 */
#include "base/json/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qdrc::json {
namespace {

// ---------------------------------------------------------------------------------------------
// Sample records, written the way the modules write theirs.

struct Request {  // a command-argument record with defaults
  std::string input_path;
  std::string preset;
  std::optional<std::string> output_dir;
  // Starts at 0, but that is not the fallback for a missing member: request_reader fills in 50. A
  // test that sees 50 therefore knows that the reader set it.
  std::int32_t dialogue_boost = 0;
  std::string listening_mode;
  std::int32_t boost_offset = 0;
  std::optional<std::uint64_t> audio_stream_index;
  friend bool operator==(const Request&, const Request&) = default;
};

// Field order decides which array element fills which member, and which missing field is named
// first. input_path and preset must be there. output_dir may be absent or null in an object, but
// an array has to include it. The last four have fallbacks and may be left off the end of an
// array.
const RecordReader<Request>& request_reader() {
  static const auto reader =
      RecordReader<Request>("EnqueueRequest")
          .required("input_path", &Request::input_path, read_string)
          .required("preset", &Request::preset, read_string)
          .optional("output_dir", &Request::output_dir, read_optional_string)
          .defaulted("dialogue_boost", &Request::dialogue_boost, read_i32, 50)
          .defaulted("listening_mode", &Request::listening_mode, read_string, "surround")
          .defaulted("boost_offset", &Request::boost_offset, read_i32, 0)
          .defaulted("audio_stream_index", &Request::audio_stream_index, read_optional_u64,
                     std::nullopt);
  return reader;
}

struct Options {
  std::string default_preset;
  std::int32_t dialogue_boost = 0;
  std::string listening_mode;
  // There are two ways to be empty: no map at all, from a missing member or null, and a map that
  // is there without entries.
  std::optional<std::map<std::string, std::string>> per_job_preset;
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;
};

// per_job_preset is optional, not defaulted, and stands fourth. An object may omit it, but an
// array has to reach it, so four elements are the fewest accepted, although the second and third
// have fallbacks.
const RecordReader<Options>& options_reader() {
  static const auto reader =
      RecordReader<Options>("ProcessQueueOptions")
          .required("default_preset", &Options::default_preset, read_string)
          .defaulted("dialogue_boost", &Options::dialogue_boost, read_i32, 50)
          .defaulted("listening_mode", &Options::listening_mode, read_string, "surround")
          .optional("per_job_preset", &Options::per_job_preset, nullable(read_string_map))
          .defaulted("dialogue_enhance", &Options::dialogue_enhance, read_bool, false)
          .defaulted("surround_dialogue_mode", &Options::surround_dialogue_mode, read_bool, false)
          .defaulted("night_mode", &Options::night_mode, read_bool, false);
  return reader;
}

// A file record with nested records and an enumeration.
enum class Stage { AwaitingEncode };

// The numbers are held as strings, so text such as `-39.20` keeps its last zero, and a bare number
// in a file is refused with `expected a string`.
struct Measurement {
  std::string input_i, input_tp, input_lra, input_thresh, target_offset;
  friend bool operator==(const Measurement&, const Measurement&) = default;
};

struct Snapshot {
  std::string preset;
  std::int32_t dialogue_boost = 0;
  std::int32_t boost_offset = 0;
  std::string listening_mode;
  std::uint32_t channels = 0;
  std::optional<std::string> channel_layout;
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct State {
  std::string job_id, input_path, output_path, preset;
  Stage stage = Stage::AwaitingEncode;
  Measurement measured;
  Snapshot filter_options;
  std::uint64_t audio_stream_index = 0;
  friend bool operator==(const State&, const State&) = default;
};

const RecordReader<Measurement>& measurement_reader() {
  static const auto reader =
      RecordReader<Measurement>("LoudnormMeasurement")
          .required("input_i", &Measurement::input_i, read_string)
          .required("input_tp", &Measurement::input_tp, read_string)
          .required("input_lra", &Measurement::input_lra, read_string)
          .required("input_thresh", &Measurement::input_thresh, read_string)
          .required("target_offset", &Measurement::target_offset, read_string);
  return reader;
}

// No field has a fallback, unlike those of the request. An object may leave out channel_layout
// alone; an array must give all nine elements, with null for no layout.
const RecordReader<Snapshot>& snapshot_reader() {
  static const auto reader =
      RecordReader<Snapshot>("FilterOptionsSnapshot")
          .required("preset", &Snapshot::preset, read_string)
          .required("dialogue_boost", &Snapshot::dialogue_boost, read_i32)
          .required("boost_offset", &Snapshot::boost_offset, read_i32)
          .required("listening_mode", &Snapshot::listening_mode, read_string)
          .required("channels", &Snapshot::channels, read_u32)
          .optional("channel_layout", &Snapshot::channel_layout, read_optional_string)
          .required("dialogue_enhance", &Snapshot::dialogue_enhance, read_bool)
          .required("surround_dialogue_mode", &Snapshot::surround_dialogue_mode, read_bool)
          .required("night_mode", &Snapshot::night_mode, read_bool);
  return reader;
}

// The nested readers serve as field readers for measured and filter_options, so an error inside
// either one becomes the error of the whole record and keeps the position where it arose.
const RecordReader<State>& state_reader() {
  static const auto reader =
      RecordReader<State>("JobResumeState")
          .required("job_id", &State::job_id, read_string)
          .required("input_path", &State::input_path, read_string)
          .required("output_path", &State::output_path, read_string)
          .required("preset", &State::preset, read_string)
          .required("stage", &State::stage,
                    variant_reader<Stage>({{"awaiting_encode", Stage::AwaitingEncode}}))
          .required("measured", &State::measured, measurement_reader())
          .required("filter_options", &State::filter_options, snapshot_reader())
          .required("audio_stream_index", &State::audio_stream_index, read_u64);
  return reader;
}

// Ordered keeps keys as they are added, so the order of these assignments is the order of lines in
// the file. The nested objects are filled first and put in later at their own place. An empty
// channel_layout is written as null, not left out.
Ordered state_json(const State& s) {
  Ordered measured;
  measured["input_i"] = s.measured.input_i;
  measured["input_tp"] = s.measured.input_tp;
  measured["input_lra"] = s.measured.input_lra;
  measured["input_thresh"] = s.measured.input_thresh;
  measured["target_offset"] = s.measured.target_offset;
  Ordered options;
  options["preset"] = s.filter_options.preset;
  options["dialogue_boost"] = s.filter_options.dialogue_boost;
  options["boost_offset"] = s.filter_options.boost_offset;
  options["listening_mode"] = s.filter_options.listening_mode;
  options["channels"] = s.filter_options.channels;
  options["channel_layout"] = nullable(s.filter_options.channel_layout);
  options["dialogue_enhance"] = s.filter_options.dialogue_enhance;
  options["surround_dialogue_mode"] = s.filter_options.surround_dialogue_mode;
  options["night_mode"] = s.filter_options.night_mode;
  Ordered out;
  out["job_id"] = s.job_id;
  out["input_path"] = s.input_path;
  out["output_path"] = s.output_path;
  out["preset"] = s.preset;
  out["stage"] = "awaiting_encode";
  out["measured"] = measured;
  out["filter_options"] = options;
  out["audio_stream_index"] = s.audio_stream_index;
  return out;
}

State sample_state() {
  State s;
  s.job_id = "0b7e4c9a-1f2d-4e5f-9a8b-7c6d5e4f3a2b";
  // The backslashes and quotes must be escaped in the file, so reading it back also checks that
  // escapes are undone.
  s.input_path = "C:\\Movies\\a \"b\".mkv";
  s.output_path = "/films/a.quillbrook-drc.mkv";
  s.preset = "Balanced";
  s.measured = {"-27.61", "-4.47", "18.06", "-39.20", "0.58"};
  // The lowest 32-bit integer is spelled as a subtraction because the literal 2147483648 does not
  // fit a 32-bit int, so its negation would have a wider type.
  s.filter_options = {"Balanced", -5, -2147483647 - 1, "surround", 6, "5.1", true, false, true};
  s.audio_stream_index = 1;
  return s;
}

std::string sample_file() {
  return write_pretty(state_json(sample_state()));
}

// The sample file with line `number` (from 1) replaced by `replacement` lines.
std::string edit_line(const std::string& text, std::size_t number,
                      const std::vector<std::string>& replacement) {
  // Cuts the text at line feeds, swaps one piece and joins the pieces again without adding a line
  // feed at the end. An empty replacement deletes the line and moves later ones up; two lines push
  // them down by one. The number must lie between 1 and the count of lines, since erasing past the
  // end of a vector is undefined.
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    // For the last piece `end` is npos, so the length asked for is far more than what remains;
    // substr clamps it to the end of the text.
    lines.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(number - 1), replacement.begin(),
               replacement.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string message_of(const ReadResult<State>& r) {
  return r ? "ok" : r.error().message;
}

Value value_of(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << parsed.error().message;
  // A failed parse is reported but does not stop the test, so a null Value is handed on in place
  // of the result that is not there.
  return parsed ? *parsed : Value();
}

// ---------------------------------------------------------------------------------------------
// Writers

TEST(FormatFloat, ShortestRoundTripWithPointZero) {
  // Plain notation covers the rows from 0.00001 to 1e15, and a whole number gets `.0`; 1e16 and
  // 1e-6 already use an exponent. Negative zero keeps its sign. JSON has no NaN or infinity, so
  // these come out as null.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {10.0, "10.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-27.61, "-27.61"},
      {123.456, "123.456"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.00001, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << value;
}

TEST(FormatFloat, ReadsBackToTheSameBits) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, not random numbers in a range, reach all magnitudes, subnormals included.
    // Patterns that mean NaN or infinity are skipped because their text is null and cannot be read
    // back as a number.
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = format_float(value);
    const double back = std::strtod(text.c_str(), nullptr);
    // Bits are compared, not values, because 0.0 == -0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    // Every float text reads back as a float, never as an integer.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
  }
}

Ordered writer_sample() {
  Ordered inner;
  inner["n"] = -3;
  // The largest u64 lies above the signed 64-bit range, so it must stay unsigned all the way to
  // the text.
  inner["u"] = std::uint64_t{18446744073709551615u};
  inner["empty_list"] = Ordered::array();
  inner["empty_map"] = Ordered::object();
  Ordered out;
  out["zeta"] = "text";  // insertion order kept
  out["alpha"] = 1.0;
  out["nan"] = std::nan("");
  out["list"] = Ordered::array({0.1, true, nullptr, "x"});
  out["inner"] = inner;
  return out;
}

TEST(Writers, CompactHasNoWhiteSpace) {
  EXPECT_EQ(write_compact(writer_sample()),
            R"({"zeta":"text","alpha":1.0,"nan":null,"list":[0.1,true,null,"x"],)"
            R"("inner":{"n":-3,"u":18446744073709551615,"empty_list":[],"empty_map":{}}})");
}

TEST(Writers, PrettyUsesTwoSpacesAndNoFinalLineFeed) {
  // Each level adds two spaces, and the elements of a list get a line each. Empty containers stay
  // on the line of their key, as `[]` and `{}`.
  EXPECT_EQ(write_pretty(writer_sample()),
            "{\n"
            "  \"zeta\": \"text\",\n"
            "  \"alpha\": 1.0,\n"
            "  \"nan\": null,\n"
            "  \"list\": [\n"
            "    0.1,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"inner\": {\n"
            "    \"n\": -3,\n"
            "    \"u\": 18446744073709551615,\n"
            "    \"empty_list\": [],\n"
            "    \"empty_map\": {}\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Ordered::array()), "[]");
  EXPECT_EQ(write_pretty(Ordered(5)), "5");
}

TEST(Writers, EscapeOnlyQuoteBackslashAndControls) {
  // The zero byte is appended on its own because a string made from a literal stops at the first
  // zero. Slash, 0x7f and é must pass unchanged. Each of the two bad bytes at the end becomes its
  // own U+FFFD.
  const std::string text =
      std::string("q\" b\\ / \b\t\n\f\r \x01\x1f \x7f é ✓ ") + '\0' + " \xff\xfe end";
  const std::string expected =
      "\"q\\\" b\\\\ / \\b\\t\\n\\f\\r \\u0001\\u001f \x7f é ✓ \\u0000 "
      "\xEF\xBF\xBD\xEF\xBF\xBD end\"";
  EXPECT_EQ(write_compact(Ordered(text)), expected);
  EXPECT_EQ(write_pretty(Ordered(text)), expected);
  // Keys have to take the same escapes as values, or a quote in a key would end it early.
  Ordered key;
  key["a\"\n"] = 1;
  EXPECT_EQ(write_compact(key), "{\"a\\\"\\n\":1}");
  EXPECT_EQ(write_pretty(key), "{\n  \"a\\\"\\n\": 1\n}");
}

TEST(Writers, ValueWritersMatch) {
  // A Value sorts its keys, so `b` before `a` in the input comes out as `a` before `b`, whereas
  // Ordered would have kept the order given.
  EXPECT_EQ(write_compact(Value::parse(R"({"b":[1,2.5],"a":{}})")), R"({"a":{},"b":[1,2.5]})");
  EXPECT_EQ(write_pretty(Value::parse(R"({"a":[]})")), "{\n  \"a\": []\n}");
}

// ---------------------------------------------------------------------------------------------
// Parsing texts

TEST(Parse, RepeatedKeyKeepsLastValueAndKeysAreInByteOrder) {
  // Order goes by bytes, not by alphabet: `B` is 0x42, `a` 0x61, `b` 0x62, and é starts with 0xC3,
  // so it comes last. The second `b` replaces the 1 by 5.
  const Value v = value_of(R"({"b":1,"é":2,"a":3,"B":4,"b":5})");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "é"}));
  EXPECT_EQ(v["b"], 5);
}

TEST(Parse, NumbersKeepTheirKind) {
  // The spelling decides the kind: 5.0 and 5e0 are floats though their value is whole.
  // 18446744073709551615 is the largest u64; one more no longer fits and becomes a float.
  const Value v = value_of(R"([5, -5, 5.0, 5e0, -0, 18446744073709551615, 18446744073709551616])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  // is_number_integer is also true for unsigned numbers, so the second check is needed to tell
  // that -5 is stored as signed.
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());  // "-0" reads as a float, so an integer field refuses it
  EXPECT_TRUE(std::signbit(v[4].get<double>()));
  EXPECT_TRUE(v[5].is_number_unsigned());
  EXPECT_TRUE(v[6].is_number_float());
}

TEST(Parse, WhiteSpaceMayFollowTheDocument) {
  EXPECT_TRUE(parse("{\"a\":1} \t\r\n\n"));
  EXPECT_TRUE(parse("  5\n"));
}

TEST(Parse, ErrorsCarryLineAndColumn) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"@", "expected value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // Both entry points are run on each text, since Value and Node callers must see the same message
  // for the same broken syntax.
  for (const auto& [text, message] : cases) {
    auto value = parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, message) << text;
    auto node = parse_document(text);
    ASSERT_FALSE(node) << text;
    EXPECT_EQ(node.error().message, message) << text;
  }
}

TEST(Parse, DeepNestingIsRefusedNotOverflowed) {
  // The limit is met by the 128th bracket, long before the end of the 100000, so the depth of
  // recursion does not depend on the input. 127 levels, tried next, are still accepted.
  EXPECT_EQ(parse(std::string(100000, '[')).error().message,
            "recursion limit exceeded at line 1 column 128");
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  // A deep Value built elsewhere cannot be turned into nodes either.
  Value deep = Value::array();
  // Each turn wraps the value so far as the one element of a new array, ending at 201 levels. No
  // text lies behind it, so the message has no position.
  for (int i = 0; i < 200; ++i) deep = Value::array({deep});
  EXPECT_EQ(to_node(deep).error().message, "recursion limit exceeded");
}

TEST(Parse, DocumentKeepsRepeatsAndPositions) {
  // Unlike a Value, a Node object keeps both `a` members, which is what lets a record reader
  // report a duplicate field.
  auto doc = parse_document("{\n  \"a\": [1, \"x\"],\n  \"a\": null\n}");
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_EQ(doc->members.size(), 2u);
  EXPECT_EQ(doc->members[0].key_end, (Position{2, 5}));
  const Node& list = doc->members[0].value;
  EXPECT_EQ(list.start, (Position{2, 7}));
  EXPECT_EQ(list.close, (Position{2, 15}));
  EXPECT_EQ(list.items[0].start, (Position{2, 8}));
  EXPECT_EQ(list.items[0].end, (Position{2, 9}));  // the number's own end, not the comma
  EXPECT_EQ(list.items[1].end, (Position{2, 14}));
  EXPECT_EQ(doc->close, (Position{4, 1}));
  // Among repeated keys find answers with the first, whereas parse keeps the last.
  EXPECT_EQ(doc->find("a"), &doc->members[0].value);
}

// ---------------------------------------------------------------------------------------------
// Readers on parsed values (command arguments)

TEST(ValueReaders, ObjectDefaults) {
  auto r = request_reader()(value_of(R"({"input_path":"/a.mkv","preset":"gentle"})"));
  ASSERT_TRUE(r) << r.error().message;
  // The values follow the member order of Request: 50, `surround` and 0 come from the reader's
  // fallbacks, while output_dir and audio_stream_index are empty.
  EXPECT_EQ(*r, (Request{"/a.mkv", "gentle", std::nullopt, 50, "surround", 0, std::nullopt}));

  auto o = options_reader()(value_of(R"({"default_preset":"strong"})"));
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->dialogue_boost, 50);
  EXPECT_EQ(o->listening_mode, "surround");
  EXPECT_FALSE(o->per_job_preset);
  EXPECT_FALSE(o->dialogue_enhance || o->surround_dialogue_mode || o->night_mode);
}

TEST(ValueReaders, AcceptedValues) {
  // An explicit null for output_dir counts as none, and 0 for audio_stream_index is a value, not
  // an absence. The misspelled `inputPath` is an unknown member, so its content is skipped
  // whatever its type. -2147483648 is the lowest i32 and still fits.
  auto r = request_reader()(value_of(
      R"({"input_path":"a","preset":"p","output_dir":null,"dialogue_boost":-5,)"
      R"("boost_offset":-2147483648,"audio_stream_index":0,"inputPath":{"x":[1]},"listening_mode":"stereo"})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Request{"a", "p", std::nullopt, -5, "stereo", -2147483647 - 1, 0}));

  auto o = options_reader()(
      value_of(R"({"default_preset":"p","per_job_preset":{"j2":"b","j1":"a"},"night_mode":true})"));
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(*o->per_job_preset, (std::map<std::string, std::string>{{"j1", "a"}, {"j2", "b"}}));
  EXPECT_TRUE(o->night_mode);
}

TEST(ValueReaders, MessagesForBadRecords) {
  // `invalid type` means the wrong kind of value, `invalid value` the right kind outside its
  // range: 2147483648 is one above the highest i32, while 50.0 is a float and is refused although
  // it is whole. 18446744073709551616 is too large for u64, was parsed as a float, and so is
  // reported as a type error. In `["a","p"]` the third element, output_dir, is missing, hence
  // length 2.
  const std::pair<const char*, const char*> requests[] = {
      {R"({})", "missing field `input_path`"},
      {R"({"inputPath":"a","preset":"p"})", "missing field `input_path`"},
      {R"({"input_path":"a"})", "missing field `preset`"},
      {R"({"input_path":5,"preset":"p"})", "invalid type: integer `5`, expected a string"},
      {R"({"input_path":null,"preset":"p"})", "invalid type: null, expected a string"},
      {R"({"input_path":true,"preset":"p"})", "invalid type: boolean `true`, expected a string"},
      {R"({"input_path":[],"preset":"p"})", "invalid type: sequence, expected a string"},
      {R"({"input_path":{},"preset":"p"})", "invalid type: map, expected a string"},
      {R"({"input_path":"a","preset":"p","output_dir":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":null})",
       "invalid type: null, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":50.0})",
       "invalid type: floating point `50.0`, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":5e1})",
       "invalid type: floating point `50.0`, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":-0})",
       "invalid type: floating point `-0.0`, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"input_path":"a","preset":"p","dialogue_boost":"50"})",
       "invalid type: string \"50\", expected i32"},
      {R"({"input_path":"a","preset":"p","audio_stream_index":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"input_path":"a","preset":"p","audio_stream_index":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"input_path":"a","preset":"p","audio_stream_index":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      // Two bad values: the key that comes first in byte order is reported.
      {R"({"input_path":"a","preset":"p","dialogue_boost":"x","boost_offset":"y"})",
       "invalid type: string \"y\", expected i32"},
      // A bad value is reported before a missing field.
      {R"({"preset":3})", "invalid type: integer `3`, expected a string"},
      {R"("a\"b\\c\n")", "invalid type: string \"a\\\"b\\\\c\\n\", expected struct EnqueueRequest"},
      {R"(12)", "invalid type: integer `12`, expected struct EnqueueRequest"},
      {R"(null)", "invalid type: null, expected struct EnqueueRequest"},
      {R"([])", "invalid length 0, expected struct EnqueueRequest with 7 elements"},
      {R"(["a","p"])", "invalid length 2, expected struct EnqueueRequest with 7 elements"},
      {R"(["a","p",null,1,"s",2,3,4])", "invalid length 8, expected fewer elements in array"},
      {R"(["a","p",null,1.5])", "invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& [text, message] : requests) {
    auto r = request_reader()(value_of(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // The length reported is the index of the element that was needed, not the count given. For
  // `["p"]` the second and third fields take their fallbacks, the fourth has none, so the message
  // says 3. For `[]` the first field is already missing, and it says 0.
  const std::pair<const char*, const char*> options[] = {
      {R"({"default_preset":"p","per_job_preset":{"a":"x","b":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"default_preset":"p","per_job_preset":"x"})",
       "invalid type: string \"x\", expected a map"},
      {R"({"default_preset":"p","night_mode":null})", "invalid type: null, expected a boolean"},
      {R"({"default_preset":"p","night_mode":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", "invalid length 0, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["p"])", "invalid length 3, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["p",50,"stereo"])",
       "invalid length 3, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["p",50,"s",null,false,false,false,1])",
       "invalid length 8, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct ProcessQueueOptions"},
  };
  for (const auto& [text, message] : options) {
    auto r = options_reader()(value_of(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(ValueReaders, ArrayForm) {
  // Three elements are the fewest that work: output_dir has to be given, if only as null, and the
  // four after it take their fallbacks.
  auto r = request_reader()(value_of(R"(["a","p",null])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Request{"a", "p", std::nullopt, 50, "surround", 0, std::nullopt}));
  auto full = request_reader()(value_of(R"(["a","p","/out",1,"stereo",-2,3])"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (Request{"a", "p", "/out", 1, "stereo", -2, 3}));

  // The null fills per_job_preset, the last field without a fallback, so the three flags may be
  // left off.
  auto o = options_reader()(value_of(R"(["p",50,"stereo",null])"));
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_FALSE(o->per_job_preset);
  EXPECT_FALSE(o->dialogue_enhance || o->surround_dialogue_mode || o->night_mode);

  // The shape-specific entry points refuse the other shape.
  EXPECT_EQ(request_reader().from_object(value_of(R"(["a","p",null])")).error().message,
            "invalid type: sequence, expected struct EnqueueRequest");
  EXPECT_EQ(request_reader().from_array(value_of(R"({"input_path":"a"})")).error().message,
            "invalid type: map, expected struct EnqueueRequest");
}

TEST(ValueReaders, Lists) {
  // Each element may choose its own shape: the first is an object, the second an array.
  auto list = read_vector(value_of(R"([{"input_path":"a","preset":"p"},["b","q",null]])"),
                          request_reader());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].input_path, "b");
  EXPECT_TRUE(read_vector(value_of("[]"), request_reader())->empty());
  // One bad element fails the whole list, and the message is the element's own, without its index.
  EXPECT_EQ(read_vector(value_of(R"([{"input_path":"a","preset":"p"},["b","q",null],5])"),
                        request_reader())
                .error()
                .message,
            "invalid type: integer `5`, expected struct EnqueueRequest");
  EXPECT_EQ(read_vector(value_of("null"), request_reader()).error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_vector(value_of("{}"), request_reader()).error().message,
            "invalid type: map, expected a sequence");
}

TEST(ValueReaders, PrimitivesTakeValuesDirectly) {
  EXPECT_EQ(*read_string(Value("id")), "id");
  EXPECT_EQ(read_string(Value(nullptr)).error().message, "invalid type: null, expected a string");
  // Taken as a signed number this would be negative; it has to come through unchanged.
  EXPECT_EQ(*read_u64(Value(std::uint64_t{18446744073709551615u})), 18446744073709551615u);
  EXPECT_EQ(read_u64(Value(-1)).error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*read_i32(Value(-2147483647 - 1)), -2147483647 - 1);
  EXPECT_EQ(read_i32(Value(std::int64_t{2147483648})).error().message,
            "invalid value: integer `2147483648`, expected i32");
  // 4294967296 is one above the highest u32. It fits the 64-bit number that holds it, so the
  // reader itself must check the range.
  EXPECT_EQ(read_u32(Value(std::uint64_t{4294967296})).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u32(Value(-3)).error().message, "invalid value: integer `-3`, expected u32");
  // A float field takes whole numbers too, signed or unsigned, while the integer readers refuse
  // floats.
  EXPECT_EQ(*read_f64(Value(12)), 12.0);
  EXPECT_EQ(*read_f64(Value(-2)), -2.0);
  // A NaN is written as null, so it cannot be read back by this reader; the field would have to be
  // nullable.
  EXPECT_EQ(read_f64(Value(nullptr)).error().message, "invalid type: null, expected f64");
  EXPECT_EQ(read_f64(Value("1")).error().message, "invalid type: string \"1\", expected f64");
  EXPECT_EQ(*read_optional_u64(Value(nullptr)), std::nullopt);
  // The first star opens the result, the second the optional inside it. For null the result is a
  // success that holds nothing, so the two layers must not be confused.
  EXPECT_EQ(**read_optional_u64(Value(7)), 7u);
  EXPECT_EQ(*read_optional_string(Value(nullptr)), std::nullopt);
  EXPECT_EQ(*read_bool(Value(false)), false);
  EXPECT_EQ(invalid_type(Value::array({1}), "struct X").message,
            "invalid type: sequence, expected struct X");
  EXPECT_EQ(invalid_type(Value(1.25), "u64").message,
            "invalid type: floating point `1.25`, expected u64");
}

TEST(ValueReaders, Variants) {
  // The reader answers with the index into this list, so `loud` gives 2, and the order here is
  // also the order in the messages.
  const std::string_view names[] = {"quiet", "typical", "loud"};
  // A name can come as a string or as an object with that single key and a null value. The name
  // must match in case, the value must be null, and an object with no key or two keys is refused
  // before any name is looked up.
  auto read = [&](const char* text) {
    return read_value(value_of(text), [&](const Node& n) { return read_variant(n, names); });
  };
  EXPECT_EQ(*read(R"("loud")"), 2u);
  EXPECT_EQ(*read(R"({"typical":null})"), 1u);
  EXPECT_EQ(read(R"("Loud")").error().message,
            "unknown variant `Loud`, expected one of `quiet`, `typical`, `loud`");
  EXPECT_EQ(read(R"({"x":null})").error().message,
            "unknown variant `x`, expected one of `quiet`, `typical`, `loud`");
  EXPECT_EQ(read(R"({"loud":0})").error().message, "invalid type: integer `0`, expected unit");
  EXPECT_EQ(read(R"({})").error().message, "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({"loud":null,"quiet":null})").error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"(3)").error().message, "invalid type: integer `3`, expected string or map");
  // With two names the message joins them by `or`; `one of` with commas appears from three names
  // on.
  const std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_variant("c", two).message, "unknown variant `c`, expected `a` or `b`");
}

// ---------------------------------------------------------------------------------------------
// Readers on document texts (files)

TEST(DocumentReaders, WrittenFileHasTheExpectedLayoutAndReadsBack) {
  const std::string file = sample_file();
  EXPECT_EQ(file.substr(0, 59),
            "{\n  \"job_id\": \"0b7e4c9a-1f2d-4e5f-9a8b-7c6d5e4f3a2b\",\n  \"in");
  EXPECT_NE(file.find("\"input_path\": \"C:\\\\Movies\\\\a \\\"b\\\".mkv\",\n"), std::string::npos);
  EXPECT_NE(file.find("  \"measured\": {\n    \"input_i\": \"-27.61\",\n"), std::string::npos);
  EXPECT_NE(file.find("    \"boost_offset\": -2147483648,\n"), std::string::npos);
  EXPECT_TRUE(file.ends_with("},\n  \"audio_stream_index\": 1\n}")) << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 25);

  auto state = read_document(file, state_reader());
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(*state, sample_state());
  // The same record through a parsed Value reads the same.
  auto via_value = state_reader()(value_of(file));
  ASSERT_TRUE(via_value) << via_value.error().message;
  EXPECT_EQ(*via_value, sample_state());
}

TEST(DocumentReaders, MissingStageIsReportedAtTheClosingBrace) {
  const std::string file = edit_line(sample_file(), 6, {});
  EXPECT_EQ(message_of(read_document(file, state_reader())),
            "missing field `stage` at line 25 column 1");
  // Without positions when the same text comes as a Value.
  EXPECT_EQ(state_reader()(value_of(file)).error().message, "missing field `stage`");
}

TEST(DocumentReaders, MessagesWithPositions) {
  const std::string file = sample_file();
  // Each case swaps one line of the sample file. A replacement of two lines moves the rest down,
  // so an error in the second is reported one line later.
  struct Case {
    std::size_t line;
    std::vector<std::string> replacement;
    std::string message;
  };
  // A wrong scalar is reported at its last byte: in `  "preset": 12,` that is column 14. A wrong
  // list or map is reported before its opening bracket, so `[1]` in the same place gives column
  // 12. A duplicate or unknown name is reported where the name ends, a missing field at the
  // closing brace of its own object.
  const Case cases[] = {
      {6,
       {"  \"stage\": \"foo\","},
       "unknown variant `foo`, expected `awaiting_encode` at line 6 column 16"},
      {6,
       {"  \"stage\": {\"awaiting_encode\": 0},"},
       "invalid type: integer `0`, expected unit at line 6 column 32"},
      {6,
       {"  \"stage\": {\"other\": null},"},
       "unknown variant `other`, expected `awaiting_encode` at line 6 column 19"},
      {6, {"  \"stage\": {},"}, "expected value at line 6 column 13"},
      {6,
       {"  \"stage\": {\"awaiting_encode\": null, \"x\": null},"},
       "expected value at line 6 column 35"},
      {6, {"  \"stage\": 5,"}, "expected value at line 6 column 12"},
      {6, {"  \"stage\": null,"}, "expected value at line 6 column 12"},
      {5,
       {"  \"preset\": \"a\",", "  \"preset\": \"b\","},
       "duplicate field `preset` at line 6 column 10"},
      {5,
       {"  \"preset\": {\"a\": 1},"},
       "invalid type: map, expected a string at line 5 column 12"},
      {5, {"  \"preset\": [1],"}, "invalid type: sequence, expected a string at line 5 column 12"},
      {5,
       {"  \"preset\": 12,"},
       "invalid type: integer `12`, expected a string at line 5 column 14"},
      {8,
       {"    \"input_i\": -24.1,"},
       "invalid type: floating point `-24.1`, expected a string at line 8 column 20"},
      {12, {"    \"input_lra\": \"1\""}, "duplicate field `input_lra` at line 12 column 15"},
      {12, {"    \"extra\": 1"}, "missing field `target_offset` at line 13 column 3"},
      {16,
       {"    \"dialogue_boost\": 2147483648,"},
       "invalid value: integer `2147483648`, expected i32 at line 16 column 32"},
      {16,
       {"    \"dialogue_boost\": 50.0,"},
       "invalid type: floating point `50.0`, expected i32 at line 16 column 26"},
      {19,
       {"    \"channels\": -1,"},
       "invalid value: integer `-1`, expected u32 at line 19 column 18"},
      {20,
       {"    \"channel_layout\": \"5.1\",", "    \"channel_layout\": null,"},
       "duplicate field `channel_layout` at line 21 column 20"},
      {21,
       {"    \"dialogue_enhance\": \"yes\","},
       "invalid type: string \"yes\", expected a boolean at line 21 column 29"},
      {25,
       {"  \"audio_stream_index\": -1"},
       "invalid value: integer `-1`, expected u64 at line 25 column 26"},
      {26, {"} x"}, "trailing characters at line 26 column 3"},
      {26, {"}", "{}"}, "trailing characters at line 27 column 1"},
  };
  // A stage of the wrong shape, such as 5 or `{}`, says `expected value` here, although the same
  // mistake in a Value gets a message about its type or its map. Both wordings are fixed by tests,
  // so they must not be merged.
  for (const auto& c : cases) {
    const std::string text = edit_line(file, c.line, c.replacement);
    EXPECT_EQ(message_of(read_document(text, state_reader())), c.message) << text;
  }
}

TEST(DocumentReaders, AcceptedVariations) {
  const std::string file = sample_file();
  // Unknown members of any kind are skipped; absent and null channel_layout read as none.
  for (const std::vector<std::string>& replacement : std::vector<std::vector<std::string>>{
           {"  \"stage\": {\"awaiting_encode\": null},"},
           {"  \"stage\": \"awaiting_encode\",", "  \"unknown\": {\"stage\": [1, {\"x\": null}]},",
            "  \"unknown\": 2,"}}) {
    // `unknown` stands twice in the second text and is still accepted: repeats are refused for
    // known fields alone. Giving the stage as a map with null must yield the same State as the
    // plain string.
    auto state = read_document(edit_line(file, 6, replacement), state_reader());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(*state, sample_state());
  }
  for (const std::vector<std::string>& replacement :
       std::vector<std::vector<std::string>>{{}, {"    \"channel_layout\": null,"}}) {
    auto state = read_document(edit_line(file, 20, replacement), state_reader());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->filter_options.channel_layout, std::nullopt);
  }
  auto spaced = read_document(file + " \n\t\r\n", state_reader());
  EXPECT_TRUE(spaced) << spaced.error().message;
}

TEST(DocumentReaders, MixedShapes) {
  // An outer array holds an object for measured and an array for filter_options. Shape is decided
  // anew at each level, not taken over from the parent.
  const char* outer_array =
      R"(["id","/in","/out","gentle","awaiting_encode",)"
      R"({"target_offset":"5","input_i":"1","input_tp":"2","input_lra":"3","input_thresh":"4"},)"
      R"(["gentle",50,0,"stereo",2,null,false,true,false],7])";
  auto state = read_document(outer_array, state_reader());
  ASSERT_TRUE(state) << state.error().message;
  // The object gave target_offset first, so the values landing in member order shows that names
  // decide there, not places.
  EXPECT_EQ(state->measured, (Measurement{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(state->filter_options.channels, 2u);
  EXPECT_TRUE(state->filter_options.surround_dialogue_mode);
  EXPECT_EQ(state->audio_stream_index, 7u);

  const std::string inner_array = edit_line(
      edit_line(sample_file(), 7, {"  \"measured\": [\"a\", \"b\", \"c\", \"d\", \"e\"],"}), 8, {});
  // Lines 8 to 13 of the nested object are gone: remove them one by one.
  std::string text = inner_array;
  // One removal above took input_i. Five more take the other four strings and the closing brace;
  // each deletion moves the next line up to number 8, so the number stays the same.
  for (int i = 0; i < 5; ++i) text = edit_line(text, 8, {});
  auto mixed = read_document(text, state_reader());
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(mixed->measured, (Measurement{"a", "b", "c", "d", "e"}));
}

TEST(DocumentReaders, ArrayLengthErrors) {
  // Seven elements for eight fields: audio_stream_index is missing, which is known at the closing
  // bracket. The text is a single line, so that column equals its size.
  const std::string seven = R"(["id","/in","/out","gentle","awaiting_encode",)"
                            R"(["1","2","3","4","5"],)"
                            R"(["gentle",50,0,"stereo",2,null,false,true,false]])";
  EXPECT_EQ(message_of(read_document(seven, state_reader())),
            "invalid length 7, expected struct JobResumeState with 8 elements at line 1 column " +
                std::to_string(seven.size()));
  const std::string nine = seven.substr(0, seven.size() - 1) + ", 7,\n  8]";
  EXPECT_EQ(message_of(read_document(nine, state_reader())),
            "trailing characters at line 2 column 3");
  // Column 44 is the bracket that closes the inner list, not the outer one at 45, so the error
  // belongs to the nested record.
  EXPECT_EQ(
      message_of(read_document(R"(["a","b","c","d","awaiting_encode",["1","2"]])", state_reader())),
      "invalid length 2, expected struct LoudnormMeasurement with 5 elements at line 1 "
      "column 44");
  // channel_layout must be given in the array form.
  EXPECT_EQ(
      message_of(read_document(
          R"(["id","/in","/out","g","awaiting_encode",["1","2","3","4","5"],["g",1,2,"s",2]])",
          state_reader())),
      "invalid length 5, expected struct FilterOptionsSnapshot with 9 elements at line 1 "
      "column 78");
}

TEST(DocumentReaders, WholeDocumentErrors) {
  // A scalar in place of the record is reported at its last byte: the closing quote of `"abc"` is
  // column 5.
  EXPECT_EQ(message_of(read_document("\"abc\"", state_reader())),
            "invalid type: string \"abc\", expected struct JobResumeState at line 1 column 5");
  EXPECT_EQ(message_of(read_document("  null", state_reader())),
            "invalid type: null, expected struct JobResumeState at line 1 column 6");
  EXPECT_EQ(message_of(read_document("", state_reader())),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(message_of(read_document("\xEF\xBB\xBF" + sample_file(), state_reader())),
            "expected value at line 1 column 1");
  // A syntax error comes before the record's own errors; the record's before trailing text.
  EXPECT_EQ(message_of(read_document("{\"job_id\": 5,", state_reader())),
            "EOF while parsing an object at line 1 column 13");
  // The value 5 is column 12. The stray `x` behind the record would be an error too, but the
  // record's own error is the one returned.
  EXPECT_EQ(message_of(read_document("{\"job_id\": 5} x", state_reader())),
            "invalid type: integer `5`, expected a string at line 1 column 12");
}

TEST(DocumentReaders, ListOfRecords) {
  // The whole document is a list here, so read_document gets a lambda around read_vector where the
  // other tests give it a record reader.
  auto read_list = [](std::string_view text) {
    return read_document(text, [](const Node& n) { return read_vector(n, measurement_reader()); });
  };
  auto list = read_list(
      R"([["1","2","3","4","5"], {"input_i":"a","input_tp":"b","input_lra":"c","input_thresh":"d","target_offset":"e"}] )");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 2u);
  // The map opens with the very first byte, and a container is reported before its bracket, which
  // makes the column 0.
  EXPECT_EQ(read_list("{}").error().message,
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(read_list("[] x").error().message, "trailing characters at line 1 column 4");
  // The sixth string is one more than the record has fields; column 23 is its opening quote.
  EXPECT_EQ(read_list("[[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"]]").error().message,
            "trailing characters at line 1 column 23");
}

TEST(DocumentReaders, DamagedFilesGivePositionedErrorsNeverCrashes) {
  const std::string file = sample_file();
  // Brackets, quotes, separators and number characters tend to change the structure, and the last
  // three are a byte invalid in UTF-8, a control character and the start of a longer sequence.
  const std::string bytes = "{}[]\":,\\ \n0-.e5tfnx\xff\x01\xef";
  std::mt19937 random(7);
  for (int i = 0; i < 1500; ++i) {
    std::string text = file;
    // Every third text is cut at a random length below the full one, possibly to nothing. The
    // others have one byte replaced for even `i` and two for odd, and the two may hit the same
    // place.
    if (i % 3 == 0) {
      text.resize(random() % file.size());
    } else {
      for (int flips = 1 + i % 2; flips > 0; --flips)
        text[random() % text.size()] = bytes[random() % bytes.size()];
    }
    auto state = read_document(text, state_reader());
    // Success is allowed, since a changed byte inside a string can leave a valid record. What is
    // demanded is that each failure has a position.
    if (!state) {
      EXPECT_NE(state.error().message.find(" at line "), std::string::npos) << text;
    }
    auto value = parse(text);
    // Whatever still parses must also be writable, even if it is no longer a valid State.
    if (value) {
      EXPECT_FALSE(write_compact(*value).empty());
    }
  }
}

TEST(DocumentReaders, HandWrittenReaderCanUseTheErrorBuilders) {
  // A field whose text must name a preset, as a module would write it.
  auto read_preset = [](const Node& node) -> ReadResult<int> {
    auto text = read_string(node);
    // The error of read_string is passed on as it is, so a value that is not a string keeps its
    // own message and position.
    if (!text) return std::move(text).error();
    if (*text == "gentle") return 0;
    if (*text == "strong") return 2;
    const std::string_view names[] = {"gentle", "balanced", "strong"};
    // Passing node.end puts the position behind the text: `"loud"` covers bytes 7 to 12, so the
    // message ends with column 12.
    return unknown_variant(*text, names, node.end);
  };
  auto doc = parse_document("{\"p\": \"loud\"}");
  ASSERT_TRUE(doc);
  EXPECT_EQ(read_preset(*doc->find("p")).error().message,
            "unknown variant `loud`, expected one of `gentle`, `balanced`, `strong` at line 1 "
            "column 12");
  EXPECT_EQ(error_at("custom", Position{3, 4}).message, "custom at line 3 column 4");
  // A default Position means that the place is not known, and nothing is appended, so one builder
  // can serve readers with and without a text behind them.
  EXPECT_EQ(error_at("custom", Position{}).message, "custom");
}

}  // namespace
}  // namespace qdrc::json
