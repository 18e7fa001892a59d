#include "jobs/resume_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files/data_files.hpp"
#include "base/json/fields.hpp"
#include "base/json/json.hpp"
#include "base/text/utf8.hpp"
#include "jobs/output_names.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// A metadata query that succeeds; any failure (also a refused access) counts as absent.
bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Both names lead to one file (a link or a second hard link of it).
bool is_same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

fs::path state_file_name(std::string_view job_id) {
  std::string name(job_id);
  name += ".json";
  return fs::path(kJobStateDir) / name;
}

// The file's text when it is a regular file within the size cap and valid UTF-8; otherwise the
// reason it cannot be read.
Expected<std::string, DataFileError> read_state_text(const fs::path& base,
                                                     const fs::path& relative) {
  auto text = read_data_file(base, relative);
  if (!text) return std::move(text).error();
  if (!is_well_formed_utf8(*text)) {
    return DataFileError{std::make_error_code(std::errc::illegal_byte_sequence),
                         std::string(kInvalidUtf8)};
  }
  return std::move(*text);
}

// One line in the log for an entry the listing passes over.
void log_skipped_entry(const std::string& name, const std::string& reason) {
  std::string line = "[job-state] skipped " + name + ": " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The extension as the listing compares it: the text after the last ".", none when the only
// "." is the first character (or there is none).
std::optional<std::string_view> name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

template <class F>
auto setting(F JobSettings::*member) {
  return json::member_of(&JobResumeState::settings, member);
}
template <class F>
auto snapshot(F FilterOptionsSnapshot::*member) {
  return json::member_of(&JobResumeState::filter_options, member);
}

// The file's "filter_options" object: four of the job's settings, then the snapshot.
const json::Fields<JobResumeState>& filter_option_fields() {
  using S = JobSettings;
  using O = FilterOptionsSnapshot;
  static const json::Fields<JobResumeState> fields(
      "FilterOptionsSnapshot",
      json::required("preset", json::read_and_dropped(setting(&S::preset)), json::as_text),
      json::required("dialogue_boost", setting(&S::dialogue_boost), json::as_i32),
      json::required("boost_offset", setting(&S::boost_offset), json::as_i32),
      json::required("listening_mode", setting(&S::listening_mode), json::as_text),
      json::required("channels", snapshot(&O::channels), json::as_u32),
      // Absent or null: none; written as null. In the array form it must be given.
      json::optional("channel_layout", snapshot(&O::channel_layout),
                     json::nullable_of(json::as_text)),
      json::required("dialogue_enhance", snapshot(&O::dialogue_enhance), json::as_bool),
      json::required("surround_dialogue_mode", snapshot(&O::surround_dialogue_mode), json::as_bool),
      json::required("night_mode", snapshot(&O::night_mode), json::as_bool));
  return fields;
}

// The chosen stream's index: always there in a file, so it reads as set; a state without one
// is written as 0.
struct StoredStreamIndex {
  using value_type = std::optional<std::uint64_t>;
  json::ReadResult<value_type> read(const json::Node& node) const {
    auto index = json::as_u64.read(node);
    if (!index) return std::move(index).error();
    return value_type(*index);
  }
  template <class W>
  void write(W& out, const value_type& index) const {
    json::as_u64.write(out, index.value_or(0));
  }
};

constexpr std::string_view kAllChannelsKey = "all_channels_i";

// The measurement as loudnorm's five values, and the all-channel loudness after them only where
// it was measured, so other files keep their shape; readers that do not know the member skip
// it. The record reader is loudnorm's own (its shapes stay the five values), so reading the
// member is parse_job_state's affair.
struct StoredMeasurement {
  using value_type = LoudnormMeasurement;
  json::ReadResult<LoudnormMeasurement> read(const json::Node& node) const {
    return loudnorm_measurement_reader()(node);
  }
  template <class W>
  void write(W& out, const LoudnormMeasurement& measurement) const {
    out.begin_object();
    loudnorm_measurement_fields().write_members(out, measurement);
    if (measurement.all_channels_i) {
      out.key(kAllChannelsKey);
      out.string(*measurement.all_channels_i);
    }
    out.end_object();
  }
};

const json::Fields<JobResumeState>& resume_state_fields() {
  using S = JobResumeState;
  using J = JobSettings;
  static const json::Fields<S> fields(
      "JobResumeState", json::required("job_id", &S::job_id, json::as_text),
      json::required("input_path", setting(&J::input_path), json::as_text),
      json::required("output_path", setting(&J::output_path), json::as_text),
      json::required("preset", setting(&J::preset), json::as_text),
      json::required("stage", &S::stage,
                     json::enumeration<JobStage>({{"awaiting_encode", JobStage::AwaitingEncode}})),
      json::required("measured", &S::measured, StoredMeasurement{}),
      json::inline_record("filter_options", filter_option_fields()),
      json::required("audio_stream_index", setting(&J::audio_stream_index), StoredStreamIndex{}));
  return fields;
}

// The measurement's all-channel loudness, which the record reader skips as an unknown member of
// "measured" (the measurement's own shapes stay loudnorm's five values): read from the object
// form of a document that has just been read as a whole; none when absent or not a text.
std::optional<std::string> stored_all_channels_loudness(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto measured = document.find("measured");
  if (measured == document.end() || !measured->is_object()) return std::nullopt;
  const auto value = measured->find(std::string(kAllChannelsKey));
  if (value == measured->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

constexpr std::string_view kSourceKey = "source";

void write_source(json::Ordered& out, const SourceIdentity& source) {
  json::Ordered& member = out[std::string(kSourceKey)];
  member["inode"] = source.inode;
  member["size"] = source.size;
  member["change_secs"] = source.change_secs;
  member["change_nanos"] = source.change_nanos;
}

// The input's identity, which the record reader skips as an unknown member: read from the object
// form of a document that has just been read as a whole; none when absent or of another shape
// (a resume then takes the stored values as they are, as it did before files held it).
std::optional<SourceIdentity> stored_source(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto member = document.find(std::string(kSourceKey));
  if (member == document.end() || !member->is_object()) return std::nullopt;
  const auto number = [&](const char* key, bool is_signed) -> std::optional<nlohmann::json> {
    const auto value = member->find(key);
    if (value == member->end()) return std::nullopt;
    if (is_signed ? !value->is_number_integer() : !value->is_number_unsigned()) {
      return std::nullopt;
    }
    return *value;
  };
  const auto inode = number("inode", false);
  const auto size = number("size", false);
  const auto secs = number("change_secs", true);
  const auto nanos = number("change_nanos", true);
  if (!inode || !size || !secs || !nanos) return std::nullopt;
  return SourceIdentity{inode->get<std::uint64_t>(), size->get<std::uint64_t>(),
                        secs->get<std::int64_t>(), nanos->get<std::int64_t>()};
}

}  // namespace

bool is_safe_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") return false;
  return job_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

fs::path job_state_path(const fs::path& base, std::string_view job_id) {
  std::string name(job_id);
  name += ".json";
  return base / kJobStateDir / name;
}

Result<std::string> serialize_job_state(const JobResumeState& state) {
  json::Ordered out = resume_state_fields().tree(state);
  if (state.source) write_source(out, *state.source);
  try {
    // Two-space indent, ": " after keys, control characters as \b \t \n \f \r or \u00xx,
    // everything else as its UTF-8 bytes. A text that is not UTF-8 cannot be written.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return AppError::job(std::string("Failed to serialize job state: ") + error.what());
  }
}

Status save_job_state(const fs::path& base, const JobResumeState& state) {
  if (!is_safe_job_id(state.job_id)) {
    return AppError::job("Invalid job id for job state: " + state.job_id);
  }
  auto text = serialize_job_state(state);
  if (!text) return std::move(text).error();
  // Flushed before the rename, so a crash never publishes an empty file.
  return write_data_file(base, state_file_name(state.job_id), *text, true);
}

Result<std::optional<JobResumeState>> load_job_state(const fs::path& base,
                                                     std::string_view job_id) {
  if (!is_safe_job_id(job_id)) return std::optional<JobResumeState>();
  auto text = read_state_text(base, state_file_name(job_id));
  if (!text) {
    if (text.error().missing()) return std::optional<JobResumeState>();
    return AppError::job("Failed to read job state: " + text.error().reason);
  }
  auto state = parse_job_state(*text);
  if (!state) return AppError::job("Failed to parse job state: " + state.error().message);
  if (auto valid = validate_resume_state(*state); !valid) return std::move(valid).error();
  return std::optional<JobResumeState>(std::move(*state));
}

Status validate_resume_state(JobResumeState& state) {
  if (!is_safe_job_id(state.job_id)) {
    return AppError::job("Invalid job id in resume state: " + state.job_id);
  }
  auto input = validate_path(state.settings.input_path);
  if (!input) return std::move(input).error();
  state.settings.input_path = std::move(*input);
  auto output = validate_path(state.settings.output_path);
  if (!output) return std::move(output).error();
  state.settings.output_path = std::move(*output);
  if (!entry_exists(state.settings.input_path)) {
    return AppError::job("Resume input no longer exists: " + state.settings.input_path);
  }
  // A state file is outside input: it must not choose where the output lands. The output keeps
  // the name the program makes for the input, and never is the input itself (by any name).
  auto expected = output_name_for_input(state.settings.input_path);
  if (!expected || fs::path(state.settings.output_path).filename() != *expected) {
    return AppError::job("Resume output is not the output name of its input: " +
                         state.settings.output_path);
  }
  if (is_same_file(state.settings.input_path, state.settings.output_path)) {
    return AppError::job("Resume output would replace its input: " + state.settings.output_path);
  }
  return {};
}

Result<std::vector<JobResumeState>> list_job_states(const fs::path& base) {
  std::vector<JobResumeState> states;
  auto names = list_data_dir(base, kJobStateDir);
  if (!names) {
    if (names.error().missing()) return states;
    return AppError::job("Failed to read job state dir: " + names.error().reason);
  }
  for (const std::string& name : *names) {
    if (name_extension(name) != std::optional<std::string_view>("json")) continue;
    // One entry that cannot be read (a link, a pipe, a folder, a huge or non-UTF-8 file) must
    // not hide the others.
    auto text = read_state_text(base, fs::path(kJobStateDir) / name);
    if (!text) {
      log_skipped_entry(name, text.error().reason);
      continue;
    }
    auto state = parse_job_state(*text);
    if (!state) continue;
    if (!validate_resume_state(*state)) continue;
    states.push_back(std::move(*state));
  }
  return states;
}

Status remove_job_state(const fs::path& base, std::string_view job_id) {
  if (!is_safe_job_id(job_id)) {
    return AppError::job("Invalid job id for job state: " + std::string(job_id));
  }
  return remove_data_file(base, state_file_name(job_id));
}

ResumableJobSummary job_summary(const JobResumeState& state) {
  return {state.job_id, state.settings.input_path, state.settings.output_path,
          state.settings.preset};
}

Expected<JobResumeState, JsonError> parse_job_state(std::string_view text) {
  auto state = json::read_document(text, resume_state_fields().reader());
  if (state) {
    state->measured.all_channels_i = stored_all_channels_loudness(text);
    state->source = stored_source(text);
  }
  return state;
}

}  // namespace qdrc
