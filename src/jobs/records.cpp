#include "jobs/records.hpp"

#include <charconv>

#include "json/json.hpp"

namespace qdrc {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Paths need not be valid UTF-8 on Linux; the writer puts U+FFFD in place of bad bytes, so
// the page still gets the event.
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

// The opening of a job record's object and of a resumable job's summary: the four fields
// both begin with, in their order.
void append_job_identity(std::string& out, std::string_view job_id, std::string_view input_path,
                         std::string_view output_path, std::string_view preset) {
  out += "{\"job_id\":";
  json::append_string(out, job_id);
  out += ",\"input_path\":";
  json::append_string(out, input_path);
  out += ",\"output_path\":";
  json::append_string(out, output_path);
  out += ",\"preset\":";
  json::append_string(out, preset);
}

// The record straight into `out`, the bytes write_compact gives for job_record_to_json, without
// building that tree: the page lists every job after each change to the queue.
void append_job_record(std::string& out, const JobRecord& record) {
  append_job_identity(out, record.job_id, record.input_path, record.output_path, record.preset);
  out += ",\"status\":\"";
  out += job_status_name(record.status);
  out += "\",\"progress\":";
  json::append_float(out, record.progress);
  out += ",\"message\":";
  append_optional_string(out, record.message);
  out += ",\"error\":";
  append_optional_string(out, record.error);
  out += ",\"boost_offset\":";
  append_integer(out, record.boost_offset);
  out += ",\"dialogue_boost\":";
  append_integer(out, record.dialogue_boost);
  out += ",\"listening_mode\":";
  json::append_string(out, record.listening_mode);
  out += ",\"audio_stream_index\":";
  if (record.audio_stream_index) {
    append_integer(out, *record.audio_stream_index);
  } else {
    out += "null";
  }
  out += record.resumable ? ",\"resumable\":true}" : ",\"resumable\":false}";
}

// Room for the record's keys and numbers plus its texts unescaped; escapes are rare.
std::size_t size_hint(const JobRecord& record) {
  constexpr std::size_t kFixed = 256;
  return kFixed + record.job_id.size() + record.input_path.size() + record.output_path.size() +
         record.preset.size() + (record.message ? record.message->size() : 0) +
         (record.error ? record.error->size() : 0) + record.listening_mode.size();
}

}  // namespace

std::string_view job_status_name(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
      return "pending";
    case JobStatus::Probing:
      return "probing";
    case JobStatus::Processing:
      return "processing";
    case JobStatus::Completed:
      return "completed";
    case JobStatus::Failed:
      return "failed";
    case JobStatus::Cancelled:
      return "cancelled";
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
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["job_id"] = record.job_id;
  out["input_path"] = record.input_path;
  out["output_path"] = record.output_path;
  out["preset"] = record.preset;
  out["status"] = std::string(job_status_name(record.status));
  // Written in the shortest round-trip form, ".0" kept on integral values, null when not finite.
  out["progress"] = record.progress;
  out["message"] = optional_text(record.message);
  out["error"] = optional_text(record.error);
  out["boost_offset"] = record.boost_offset;
  out["dialogue_boost"] = record.dialogue_boost;
  out["listening_mode"] = record.listening_mode;
  out["audio_stream_index"] = record.audio_stream_index
                                  ? nlohmann::ordered_json(*record.audio_stream_index)
                                  : nlohmann::ordered_json(nullptr);
  out["resumable"] = record.resumable;
  return out;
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
  std::string out;
  append_job_identity(out, summary.job_id, summary.input_path, summary.output_path, summary.preset);
  out += '}';
  return out;
}

}  // namespace qdrc
