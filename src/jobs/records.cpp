#include "jobs/records.hpp"

#include <charconv>
#include <utility>

#include "base/json/fields.hpp"

namespace qdrc {

namespace {

constexpr std::pair<std::string_view, JobStatus> kStatusNames[] = {
    {"pending", JobStatus::Pending},       {"probing", JobStatus::Probing},
    {"processing", JobStatus::Processing}, {"completed", JobStatus::Completed},
    {"failed", JobStatus::Failed},         {"cancelled", JobStatus::Cancelled},
};

// The page never sends a job back, so the readers these tables make go unused. Paths need not
// be valid UTF-8 on Linux; the writers put U+FFFD in place of bad bytes, so the page still gets
// the event.
const json::Fields<JobRecord>& job_record_fields() {
  using R = JobRecord;
  using S = JobSettings;
  const auto setting = []<class F>(F S::*member) { return json::member_of(&R::settings, member); };
  static const json::Fields<R> fields(
      "JobRecord", json::required("job_id", &R::job_id, json::as_text),
      json::required("input_path", setting(&S::input_path), json::as_text),
      json::required("output_path", setting(&S::output_path), json::as_text),
      json::required("preset", setting(&S::preset), json::as_text),
      json::required("status", &R::status, json::enumeration<JobStatus>(kStatusNames)),
      // ".0" kept on integral values, null when not finite.
      json::required("progress", &R::progress, json::as_f64),
      json::optional("message", &R::message, json::nullable_of(json::as_text)),
      json::optional("error", &R::error, json::nullable_of(json::as_text)),
      json::required("boost_offset", setting(&S::boost_offset), json::as_i32),
      json::required("dialogue_boost", setting(&S::dialogue_boost), json::as_i32),
      json::required("listening_mode", setting(&S::listening_mode), json::as_text),
      json::optional("audio_stream_index", setting(&S::audio_stream_index),
                     json::nullable_of(json::as_u64)),
      json::required("resumable", &R::resumable, json::as_bool));
  return fields;
}

const json::Fields<ResumableJobSummary>& job_summary_fields() {
  using S = ResumableJobSummary;
  static const json::Fields<S> fields("ResumableJobSummary",
                                      json::required("job_id", &S::job_id, json::as_text),
                                      json::required("input_path", &S::input_path, json::as_text),
                                      json::required("output_path", &S::output_path, json::as_text),
                                      json::required("preset", &S::preset, json::as_text));
  return fields;
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // cannot fail: the buffer holds any 64-bit integer
  out.append(digits, end);
}

// The record straight into `out`: the bytes job_record_fields() writes, by hand. The page
// lists every job after each change to the queue, and the table's walk costs about a third
// more time here (bench_commands, "serialize_job_records"); the records tests hold these bytes
// to the table's on every kind of value.
void append_job_record(std::string& out, const JobRecord& record) {
  const JobSettings& settings = record.settings;
  out += "{\"job_id\":";
  json::append_string(out, record.job_id);
  out += ",\"input_path\":";
  json::append_string(out, settings.input_path);
  out += ",\"output_path\":";
  json::append_string(out, settings.output_path);
  out += ",\"preset\":";
  json::append_string(out, settings.preset);
  out += ",\"status\":\"";
  out += job_status_name(record.status);
  out += "\",\"progress\":";
  json::append_float(out, record.progress);
  out += ",\"message\":";
  append_optional_string(out, record.message);
  out += ",\"error\":";
  append_optional_string(out, record.error);
  out += ",\"boost_offset\":";
  append_integer(out, settings.boost_offset);
  out += ",\"dialogue_boost\":";
  append_integer(out, settings.dialogue_boost);
  out += ",\"listening_mode\":";
  json::append_string(out, settings.listening_mode);
  out += ",\"audio_stream_index\":";
  if (settings.audio_stream_index) {
    append_integer(out, *settings.audio_stream_index);
  } else {
    out += "null";
  }
  out += record.resumable ? ",\"resumable\":true}" : ",\"resumable\":false}";
}

// Room for the record's keys and numbers plus its texts unescaped; escapes are rare.
std::size_t size_hint(const JobRecord& record) {
  constexpr std::size_t kFixed = 256;
  const JobSettings& settings = record.settings;
  return kFixed + record.job_id.size() + settings.input_path.size() + settings.output_path.size() +
         settings.preset.size() + (record.message ? record.message->size() : 0) +
         (record.error ? record.error->size() : 0) + settings.listening_mode.size();
}

}  // namespace

std::string_view job_status_name(JobStatus status) {
  for (const auto& [name, value] : kStatusNames) {
    if (value == status) return name;
  }
  return "pending";
}

bool is_active_status(JobStatus status) {
  return status == JobStatus::Probing || status == JobStatus::Processing;
}

JobRecord clone_job_record(const JobRecord& record) {
  return record;
}

std::string serialize_job_status(JobStatus status) {
  std::string out;
  json::append_string(out, job_status_name(status));
  return out;
}

nlohmann::ordered_json job_record_to_json(const JobRecord& record) {
  return job_record_fields().tree(record);
}

std::string serialize_job_record(const JobRecord& record) {
  std::string out;
  out.reserve(size_hint(record));
  append_job_record(out, record);
  return out;
}

std::string serialize_job_records(const std::vector<JobRecord>& records) {
  std::size_t hint = 2;
  for (const auto& record : records) hint += size_hint(record) + 1;
  std::string out;
  out.reserve(hint);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    append_job_record(out, records[i]);
  }
  out += ']';
  return out;
}

std::string serialize_job_summary(const ResumableJobSummary& summary) {
  return job_summary_fields().text(summary);
}

}  // namespace qdrc
