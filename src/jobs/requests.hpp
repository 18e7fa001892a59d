// The two records the page sends with the job commands, and their JSON readers.
//
// Readers take a JSON value the shell has already parsed (so a repeated key has kept its last
// occurrence) and return the record or a JsonError with the JSON reader's message (no line and
// column: the value was parsed elsewhere). They never throw, for any input. Pure functions,
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/presets.hpp"
#include "base/errors/error.hpp"
#include "base/json/json.hpp"
#include "jobs/job_settings.hpp"

namespace qdrc {

// One file to queue (enqueue_jobs). Field order is the order of the array form.
struct EnqueueRequest {
  std::string input_path;
  std::string preset;
  std::optional<std::string> output_dir;  // none: beside the input
  std::int32_t dialogue_boost = 50;
  std::string listening_mode = "surround";
  std::int32_t boost_offset = 0;
  std::optional<std::uint64_t> audio_stream_index;  // none: the probe's default stream

  friend bool operator==(const EnqueueRequest&, const EnqueueRequest&) = default;
};

// The job's settings as `request` asks for them, with the input and output paths intake made
// of it (validated input, derived output).
JobSettings job_settings_of(const EnqueueRequest& request, std::string input_path,
                            std::string output_path);

// The options of start_queue and resume_job. Only the three switches shape the processing;
// the rest is read, checked and carried.
struct ProcessQueueOptions {
  std::string default_preset;
  std::int32_t dialogue_boost = 50;
  std::string listening_mode = "surround";
  std::optional<std::map<std::string, std::string>> per_job_preset;
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;

  friend bool operator==(const ProcessQueueOptions&, const ProcessQueueOptions&) = default;
};

// "surround".
std::string default_listening_mode();

// The switches of the options that go into every job's filter options.
FilterSwitches filter_switches(const ProcessQueueOptions& options);

// Object form: keys in any order, unknown keys skipped, missing required fields reported after
// the last key (input_path before preset; default_preset). Array form: elements in field
// order; missing required elements and more than seven elements fail with the invalid-length
// error. The caller checks the JSON type (object or array) first.
Expected<EnqueueRequest, JsonError> enqueue_request_from_object(const json::Value& object);
Expected<EnqueueRequest, JsonError> enqueue_request_from_array(const json::Value& array);
Expected<ProcessQueueOptions, JsonError> queue_options_from_object(const json::Value& object);
Expected<ProcessQueueOptions, JsonError> queue_options_from_array(const json::Value& array);

// By shape: an object or an array; any other JSON value fails with the invalid-type error
// expecting "struct ProcessQueueOptions".
Expected<ProcessQueueOptions, JsonError> read_queue_options(const json::Value& value);

// The `requests` argument: a JSON array whose elements are objects or arrays (any other
// element fails expecting "struct EnqueueRequest"); the first failing element fails all.
Expected<std::vector<EnqueueRequest>, JsonError> read_enqueue_requests(const json::Value& value);

}  // namespace qdrc
