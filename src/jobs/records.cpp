#include "jobs/records.hpp"

#include "json/json.hpp"

namespace qdrc {

namespace {

// Paths need not be valid UTF-8 on Linux; the writer puts U+FFFD in place of bad bytes, so
// the page still gets the event.
std::string compact(const json::Ordered& value) {
  return json::write_compact(value);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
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
  return compact(nlohmann::ordered_json(std::string(job_status_name(status))));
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
  return compact(job_record_to_json(record));
}

std::string serialize_job_records(const std::vector<JobRecord>& records) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& record : records) array.push_back(job_record_to_json(record));
  return compact(array);
}

std::string serialize_job_summary(const ResumableJobSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["job_id"] = summary.job_id;
  out["input_path"] = summary.input_path;
  out["output_path"] = summary.output_path;
  out["preset"] = summary.preset;
  return compact(out);
}

}  // namespace qdrc
