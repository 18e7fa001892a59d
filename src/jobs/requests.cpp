/*
 * Turns parsed JSON into the two request records through one table per record, and hands their
 * values on to the job code. A table names each key, the member it fills, how the value is read
 * and what stands in when it is absent. The object, array and by-shape entry points share the
 * table, so a changed field changes them together.
 */
#include "jobs/requests.hpp"

namespace qdrc {

namespace {

// The order of the calls is the element order of the array form. For example ["a.wav", "p", null,
// 60] sets dialogue_boost to 60 and leaves the three fields after it at their defaults, while
// inserting a call in the middle would shift the meaning of the later elements.
const json::RecordReader<EnqueueRequest>& enqueue_request_reader() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. The defaults here repeat the member initialisers in requests.hpp; change both
  // together.
  static const auto reader =
      json::RecordReader<EnqueueRequest>("EnqueueRequest")
          .required("input_path", &EnqueueRequest::input_path, json::read_string)
          .required("preset", &EnqueueRequest::preset, json::read_string)
          .optional("output_dir", &EnqueueRequest::output_dir, json::read_optional_string)
          .defaulted("dialogue_boost", &EnqueueRequest::dialogue_boost, json::read_i32, 50)
          .defaulted("listening_mode", &EnqueueRequest::listening_mode, json::read_string,
                     default_listening_mode())
          .defaulted("boost_offset", &EnqueueRequest::boost_offset, json::read_i32, 0)
          .defaulted("audio_stream_index", &EnqueueRequest::audio_stream_index,
                     json::read_optional_u64, std::optional<std::uint64_t>());
  return reader;
}

const json::RecordReader<ProcessQueueOptions>& queue_options_reader() {
  static const auto reader =
      json::RecordReader<ProcessQueueOptions>("ProcessQueueOptions")
          .required("default_preset", &ProcessQueueOptions::default_preset, json::read_string)
          .defaulted("dialogue_boost", &ProcessQueueOptions::dialogue_boost, json::read_i32, 50)
          .defaulted("listening_mode", &ProcessQueueOptions::listening_mode, json::read_string,
                     default_listening_mode())
          // Absent in an object: none; in the array form it must be given (null for none).
          .optional("per_job_preset", &ProcessQueueOptions::per_job_preset,
                    json::nullable(json::read_string_map))
          .defaulted("dialogue_enhance", &ProcessQueueOptions::dialogue_enhance, json::read_bool,
                     false)
          .defaulted("surround_dialogue_mode", &ProcessQueueOptions::surround_dialogue_mode,
                     json::read_bool, false)
          .defaulted("night_mode", &ProcessQueueOptions::night_mode, json::read_bool, false);
  return reader;
}

}  // namespace

JobSettings job_settings_of(const EnqueueRequest& request, std::string input_path,
                            std::string output_path) {
  // Filled by position, so this must follow the member order of JobSettings. The two boost values
  // are both integers: swapping them would still compile. The request's output_dir is not read
  // here, only the finished output_path is carried.
  return {std::move(input_path),     std::move(output_path), request.preset,
          request.dialogue_boost,    request.boost_offset,   request.listening_mode,
          request.audio_stream_index};
}

std::string default_listening_mode() {
  return "surround";
}

FilterSwitches filter_switches(const ProcessQueueOptions& options) {
  // Three bools by position: a reordering in FilterSwitches would compile and switch on the wrong
  // processing.
  return {options.dialogue_enhance, options.surround_dialogue_mode, options.night_mode};
}

Expected<EnqueueRequest, JsonError> enqueue_request_from_object(const json::Value& object) {
  return enqueue_request_reader().from_object(object);
}

Expected<EnqueueRequest, JsonError> enqueue_request_from_array(const json::Value& array) {
  return enqueue_request_reader().from_array(array);
}

Expected<ProcessQueueOptions, JsonError> queue_options_from_object(const json::Value& object) {
  return queue_options_reader().from_object(object);
}

Expected<ProcessQueueOptions, JsonError> queue_options_from_array(const json::Value& array) {
  return queue_options_reader().from_array(array);
}

Expected<ProcessQueueOptions, JsonError> read_queue_options(const json::Value& value) {
  return queue_options_reader()(value);
}

Expected<std::vector<EnqueueRequest>, JsonError> read_enqueue_requests(const json::Value& value) {
  // The reader itself serves as the element function, so one list may mix objects and arrays.
  return json::read_vector(value, enqueue_request_reader());
}

}  // namespace qdrc
