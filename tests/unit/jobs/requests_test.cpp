// Readers of the page's queue requests.
#include <gtest/gtest.h>

#include "jobs/requests.hpp"

namespace qdrc {
namespace {

// Checks how the two queue payloads, a list of enqueue requests and one set of queue options, are
// read from parsed JSON: which shapes are accepted, which defaults fill the gaps and what each
// error says. Both structs can come as an object keyed by name or as an array read by position,
// and the two forms must give equal results. Tests of good input look at the fields that were
// read, while the error tables go through two helpers that reduce a result to one string.
json::Value parse(const char* text) {
  return json::Value::parse(text);
}

// Takes a whole list, as the reader does, so a case for a single request must wrap it in brackets.
// A case that reads by surprise gives "<ok>", which shows up as a plain mismatch in the table.
std::string enqueue_error(const char* text) {
  auto result = read_enqueue_requests(parse(text));
  return result.ok() ? "<ok>" : result.error().message;
}

// The options reader takes one object or array directly, with no list around it.
std::string options_error(const char* text) {
  auto result = read_queue_options(parse(text));
  return result.ok() ? "<ok>" : result.error().message;
}

TEST(EnqueueRequestReader, ObjectWithOnlyTheRequiredFieldsTakesTheDefaults) {
  auto read = enqueue_request_from_object(parse(R"({"input_path":"/a.mkv","preset":"gentle"})"));
  // Stops the test here on failure, because the lines below reach into a value that a failed read
  // doesn't have.
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->input_path, "/a.mkv");
  EXPECT_EQ(read->preset, "gentle");
  EXPECT_EQ(read->output_dir, std::nullopt);
  EXPECT_EQ(read->dialogue_boost, 50);
  EXPECT_EQ(read->listening_mode, "surround");
  EXPECT_EQ(read->boost_offset, 0);
  EXPECT_EQ(read->audio_stream_index, std::nullopt);
  // The default offered by this function must stay the same as the one the reader fills in.
  EXPECT_EQ(default_listening_mode(), "surround");
}

TEST(EnqueueRequestReader, EveryFieldInBothForms) {
  // The extra `inputPath` key is ignored even though its value is a number, so unknown keys are
  // not type-checked.
  auto object = enqueue_request_from_object(parse(
      R"({"input_path":"/a.mkv","preset":"Strong","output_dir":"/out","dialogue_boost":-5,)"
      R"("listening_mode":"stereo","boost_offset":12,"audio_stream_index":0,"inputPath":1})"));
  // Position alone gives the meaning here: input path, preset, output folder, dialogue boost,
  // listening mode, boost offset, audio stream.
  auto array = enqueue_request_from_array(parse(R"(["/a.mkv","Strong","/out",-5,"stereo",12,0])"));
  ASSERT_TRUE(object.ok()) << object.error().message;
  ASSERT_TRUE(array.ok()) << array.error().message;
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->output_dir, std::optional<std::string>("/out"));
  EXPECT_EQ(object->dialogue_boost, -5);
  // Stream 0 is a real choice and must not be confused with an absent one.
  EXPECT_EQ(object->audio_stream_index, std::optional<std::uint64_t>(0));
}

TEST(EnqueueRequestReader, ArrayOfThreeTakesTheDefaults) {
  // Three elements is the shortest array that reads. The output folder must be there, if only as
  // null, while the four after it may be left off.
  auto read = enqueue_request_from_array(parse(R"(["/a.mkv","balanced",null])"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->output_dir, std::nullopt);
  EXPECT_EQ(read->dialogue_boost, 50);
  EXPECT_EQ(read->listening_mode, "surround");
}

// One row of an error table: the JSON text to read and the complete message expected for it.
struct ErrorCase {
  const char* json;
  const char* message;
};

TEST(EnqueueRequestReader, Errors) {
  // A wrong kind of value is an "invalid type", and an integer out of range an "invalid value":
  // 2147483648 is one above the i32 maximum. Floats are quoted from the parsed number, so 5e1 is
  // reported as 50.0. A default covers an absent dialogue boost but not a null one. The message
  // doesn't say which request failed: the bad third element reads as if it stood alone.
  const ErrorCase cases[] = {
      {R"([{}])", "missing field `input_path`"},
      {R"([{"inputPath":"/a","preset":"x"}])", "missing field `input_path`"},
      {R"([{"input_path":"/a"}])", "missing field `preset`"},
      {R"([{"input_path":"/a","preset":"x","dialogue_boost":null}])",
       "invalid type: null, expected i32"},
      {R"([{"input_path":"/a","preset":"x","dialogue_boost":50.0}])",
       "invalid type: floating point `50.0`, expected i32"},
      {R"([{"input_path":"/a","preset":"x","dialogue_boost":5e1}])",
       "invalid type: floating point `50.0`, expected i32"},
      {R"([{"input_path":"/a","preset":"x","dialogue_boost":2147483648}])",
       "invalid value: integer `2147483648`, expected i32"},
      {R"([{"input_path":"/a","preset":"x","audio_stream_index":-1}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"input_path":"/a","preset":"x","audio_stream_index":1.5}])",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([{"input_path":5,"preset":"x"}])", "invalid type: integer `5`, expected a string"},
      {R"([{"input_path":null,"preset":"x"}])", "invalid type: null, expected a string"},
      {R"([{"input_path":"/a","preset":"x","output_dir":3}])",
       "invalid type: integer `3`, expected a string"},
      // The key first in byte order is read first.
      {R"([{"input_path":"/a","preset":"x","dialogue_boost":"1","boost_offset":"2"}])",
       "invalid type: string \"2\", expected i32"},
      {R"([[]])", "invalid length 0, expected struct EnqueueRequest with 7 elements"},
      {R"([["/a"]])", "invalid length 1, expected struct EnqueueRequest with 7 elements"},
      {R"([["/a","x"]])", "invalid length 2, expected struct EnqueueRequest with 7 elements"},
      {R"([["/a","x",null,50,"surround",0,null,1]])",
       "invalid length 8, expected fewer elements in array"},
      {R"([{"input_path":"/a","preset":"x"},{"input_path":"/b","preset":"y"},3])",
       "invalid type: integer `3`, expected struct EnqueueRequest"},
      {R"({"input_path":"/a","preset":"x"})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(enqueue_error(c.json), c.message) << c.json;
}

TEST(EnqueueRequestReader, EmptyListReadsAsEmpty) {
  auto read = read_enqueue_requests(parse("[]"));
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

TEST(EnqueueRequestReader, MixedShapesKeepTheirOrder) {
  // The shape is chosen for each element, so one list may mix both. The object also has its keys
  // in the opposite order, which must not matter.
  auto read = read_enqueue_requests(parse(R"([["/a","x",null],{"preset":"y","input_path":"/b"}])"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].input_path, "/a");
  EXPECT_EQ((*read)[1].input_path, "/b");
}

TEST(QueueOptionsReader, ObjectWithOnlyTheDefaultPreset) {
  auto read = read_queue_options(parse(R"({"default_preset":"balanced"})"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->default_preset, "balanced");
  EXPECT_EQ(read->dialogue_boost, 50);
  EXPECT_EQ(read->listening_mode, "surround");
  EXPECT_EQ(read->per_job_preset, std::nullopt);
  EXPECT_FALSE(read->dialogue_enhance);
  EXPECT_FALSE(read->surround_dialogue_mode);
  EXPECT_FALSE(read->night_mode);
}

TEST(QueueOptionsReader, EveryFieldInBothForms) {
  auto object = queue_options_from_object(
      parse(R"({"default_preset":"strong","dialogue_boost":70,"listening_mode":"stereo",)"
            R"("per_job_preset":{"a":"gentle"},"dialogue_enhance":true,)"
            R"("surround_dialogue_mode":true,"night_mode":true})"));
  auto array =
      queue_options_from_array(parse(R"(["strong",70,"stereo",{"a":"gentle"},true,true,true])"));
  ASSERT_TRUE(object.ok()) << object.error().message;
  ASSERT_TRUE(array.ok()) << array.error().message;
  EXPECT_EQ(*object, *array);
  // The preset map is optional, so the arrow passes through the optional before the lookup, and
  // `at` throws if the key is missing.
  EXPECT_EQ(object->per_job_preset->at("a"), "gentle");
  auto switches = filter_switches(*object);
  EXPECT_TRUE(switches.dialogue_enhance && switches.surround_dialogue_mode && switches.night_mode);
}

TEST(QueueOptionsReader, ArrayOfFourWithNullMapTakesTheDefaults) {
  // Four elements is the shortest accepted form: the map's place must be filled, if only by null,
  // and the three switches may be left off.
  auto read = read_queue_options(parse(R"(["gentle",50,"surround",null])"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->per_job_preset, std::nullopt);
  EXPECT_FALSE(read->night_mode);
}

TEST(QueueOptionsReader, Errors) {
  // The length in a "too short" message is the position of the first element that has to be there,
  // not the number given. `["x"]` reports 3 because positions 1 and 2 have defaults while position
  // 3, the map, must be present; `[]` already fails at position 0. Eight elements are too many and
  // get other wording. Booleans are not converted from numbers, so 1 is refused for `night_mode`.
  const ErrorCase cases[] = {
      {R"({})", "missing field `default_preset`"},
      {R"({"default_preset":"x","per_job_preset":{"a":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"default_preset":"x","per_job_preset":[]})", "invalid type: sequence, expected a map"},
      {R"({"default_preset":"x","night_mode":null})", "invalid type: null, expected a boolean"},
      {R"({"default_preset":"x","night_mode":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", "invalid length 0, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["x"])", "invalid length 3, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["x",50,"surround"])",
       "invalid length 3, expected struct ProcessQueueOptions with 7 elements"},
      {R"(["x",50,"surround",null,false,false,false,1])",
       "invalid length 8, expected fewer elements in array"},
      {R"("balanced")", "invalid type: string \"balanced\", expected struct ProcessQueueOptions"},
      {R"(null)", "invalid type: null, expected struct ProcessQueueOptions"},
      {R"(5)", "invalid type: integer `5`, expected struct ProcessQueueOptions"},
  };
  for (const auto& c : cases) EXPECT_EQ(options_error(c.json), c.message) << c.json;
}

TEST(QueueOptionsReader, NullMapInAnObjectGivesNone) {
  // In an object a null map and a missing one give the same result.
  auto read = read_queue_options(parse(R"({"default_preset":"x","per_job_preset":null})"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->per_job_preset, std::nullopt);
}

}  // namespace
}  // namespace qdrc
