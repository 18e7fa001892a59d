// The job as the queue holds it, and the JSON forms in which the page sees jobs.
//
// Plain values owned by their holder; the functions are pure, callable from any thread, and
// never fail (texts that are not valid UTF-8, as Linux paths may be, are written with U+FFFD in
// place of the bad bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_settings.hpp"

namespace qdrc {

// The life of a job; "probing" and "processing" are the active statuses.
enum class JobStatus { Pending, Probing, Processing, Completed, Failed, Cancelled };

// "pending", "probing", "processing", "completed", "failed" or "cancelled".
std::string_view job_status_name(JobStatus status);

// Probing or processing: the job's pipeline is running.
bool is_active_status(JobStatus status);

// One job. Its JSON keys, in order: job_id, input_path, output_path, preset, status, progress,
// message, error, boost_offset, dialogue_boost, listening_mode, audio_stream_index, resumable
// (the settings' members among the record's own, as the page has always read them).
struct JobRecord {
  std::string job_id;  // random v4 UUID, lower-case, hyphenated; the key in the jobs map
  JobSettings settings;
  JobStatus status = JobStatus::Pending;
  double progress = 0.0;  // 0 to 100
  std::optional<std::string> message;
  std::optional<std::string> error;  // display text of the error that failed the job
  bool resumable = false;

  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// One resume-state file as the page lists it.
struct ResumableJobSummary {
  std::string job_id;
  std::string input_path;
  std::string output_path;
  std::string preset;

  friend bool operator==(const ResumableJobSummary&, const ResumableJobSummary&) = default;
};

// A deep copy; every payload and listing is one, so no receiver shares storage with the map.
JobRecord clone_job_record(const JobRecord& record);

// The JSON string of the status name, quotes included.
std::string serialize_job_status(JobStatus status);

// The record as one JSON value with all thirteen keys in field order (message, error and
// audio_stream_index null when absent; progress keeps ".0" when integral).
nlohmann::ordered_json job_record_to_json(const JobRecord& record);

// Compact JSON text of one record, of a list of records (a JSON array) and of a summary.
std::string serialize_job_record(const JobRecord& record);
std::string serialize_job_records(const std::vector<JobRecord>& records);
std::string serialize_job_summary(const ResumableJobSummary& summary);

}  // namespace qdrc
