#include "jobs/resume_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

std::error_code last_os_error() {
  return {errno, std::generic_category()};
}

// A metadata query that succeeds; any failure (also a refused access) counts as absent.
bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// The whole file as text; the error code carries the reason (EILSEQ for bad UTF-8).
Expected<std::string, std::error_code> read_text_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = last_os_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return std::make_error_code(std::errc::illegal_byte_sequence);
  return text;
}

std::string read_error_text(const std::error_code& error) {
  return error == std::errc::illegal_byte_sequence ? std::string(kInvalidUtf8) : error.message();
}

AppError read_error_as_io(const std::error_code& error) {
  return AppError::io(error, read_error_text(error));
}

// Writes all of `text` to a new or truncated file and flushes it to the disk, so that the
// rename that follows never publishes an empty file after a crash.
Status write_file_durably(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return AppError::io(last_os_error());
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = last_os_error();
      ::close(fd);
      return AppError::io(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto error = last_os_error();
    ::close(fd);
    return AppError::io(error);
  }
  if (::close(fd) != 0) return AppError::io(last_os_error());
  return {};
}

// The extension as the listing compares it: the text after the last ".", none when the only
// "." is the first character (or there is none).
std::optional<std::string_view> name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

const json::RecordReader<FilterOptionsSnapshot>& snapshot_reader() {
  using S = FilterOptionsSnapshot;
  static const auto reader =
      json::RecordReader<S>("FilterOptionsSnapshot")
          .required("preset", &S::preset, json::read_string)
          .required("dialogue_boost", &S::dialogue_boost, json::read_i32)
          .required("boost_offset", &S::boost_offset, json::read_i32)
          .required("listening_mode", &S::listening_mode, json::read_string)
          .required("channels", &S::channels, json::read_u32)
          // Absent or null: none. In the array form it must be given.
          .optional("channel_layout", &S::channel_layout, json::read_optional_string)
          .required("dialogue_enhance", &S::dialogue_enhance, json::read_bool)
          .required("surround_dialogue_mode", &S::surround_dialogue_mode, json::read_bool)
          .required("night_mode", &S::night_mode, json::read_bool);
  return reader;
}

const json::RecordReader<JobResumeState>& resume_state_reader() {
  using S = JobResumeState;
  static const auto reader =
      json::RecordReader<S>("JobResumeState")
          .required("job_id", &S::job_id, json::read_string)
          .required("input_path", &S::input_path, json::read_string)
          .required("output_path", &S::output_path, json::read_string)
          .required("preset", &S::preset, json::read_string)
          .required("stage", &S::stage,
                    json::variant_reader<JobStage>({{"awaiting_encode", JobStage::AwaitingEncode}}))
          .required("measured", &S::measured,
                    [](const json::Node& node) { return loudnorm_measurement_reader()(node); })
          .required("filter_options", &S::filter_options,
                    [](const json::Node& node) { return snapshot_reader()(node); })
          .required("audio_stream_index", &S::audio_stream_index, json::read_u64);
  return reader;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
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
  const auto& options = state.filter_options;
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  snapshot["preset"] = options.preset;
  snapshot["dialogue_boost"] = options.dialogue_boost;
  snapshot["boost_offset"] = options.boost_offset;
  snapshot["listening_mode"] = options.listening_mode;
  snapshot["channels"] = options.channels;
  snapshot["channel_layout"] = optional_text(options.channel_layout);
  snapshot["dialogue_enhance"] = options.dialogue_enhance;
  snapshot["surround_dialogue_mode"] = options.surround_dialogue_mode;
  snapshot["night_mode"] = options.night_mode;

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["job_id"] = state.job_id;
  out["input_path"] = state.input_path;
  out["output_path"] = state.output_path;
  out["preset"] = state.preset;
  out["stage"] = "awaiting_encode";
  out["measured"] = loudnorm_measurement_to_json(state.measured);
  out["filter_options"] = std::move(snapshot);
  out["audio_stream_index"] = state.audio_stream_index;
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
  std::error_code ec;
  fs::create_directories(base / kJobStateDir, ec);
  if (ec) return AppError::io(ec);
  const fs::path final_path = job_state_path(base, state.job_id);
  fs::path temp_path = final_path;
  temp_path.replace_extension("json.tmp");
  auto text = serialize_job_state(state);
  if (!text) return std::move(text).error();
  if (auto written = write_file_durably(temp_path, *text); !written) return written;
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) return AppError::io(last_os_error());
  return {};
}

Result<std::optional<JobResumeState>> load_job_state(const fs::path& base,
                                                     std::string_view job_id) {
  if (!is_safe_job_id(job_id)) return std::optional<JobResumeState>();
  const fs::path path = job_state_path(base, job_id);
  if (!entry_exists(path)) return std::optional<JobResumeState>();
  auto text = read_text_file(path);
  if (!text) return AppError::job("Failed to read job state: " + read_error_text(text.error()));
  auto state = parse_job_state(*text);
  if (!state) return AppError::job("Failed to parse job state: " + state.error().message);
  if (auto valid = validate_resume_state(*state); !valid) return std::move(valid).error();
  return std::optional<JobResumeState>(std::move(*state));
}

Status validate_resume_state(JobResumeState& state) {
  if (!is_safe_job_id(state.job_id)) {
    return AppError::job("Invalid job id in resume state: " + state.job_id);
  }
  auto input = validate_path(state.input_path);
  if (!input) return std::move(input).error();
  state.input_path = std::move(*input);
  auto output = validate_path(state.output_path);
  if (!output) return std::move(output).error();
  state.output_path = std::move(*output);
  if (!entry_exists(state.input_path)) {
    return AppError::job("Resume input no longer exists: " + state.input_path);
  }
  return {};
}

Result<std::vector<JobResumeState>> list_job_states(const fs::path& base) {
  std::vector<JobResumeState> states;
  const fs::path dir = base / kJobStateDir;
  if (!entry_exists(dir)) return states;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return AppError::job("Failed to read job state dir: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return AppError::job(ec.message());
    const std::string name = it->path().filename().string();
    if (name_extension(name) != std::optional<std::string_view>("json")) continue;
    auto text = read_text_file(it->path());
    if (!text) return read_error_as_io(text.error());
    auto state = parse_job_state(*text);
    if (!state) continue;
    if (!validate_resume_state(*state)) continue;
    states.push_back(std::move(*state));
  }
  if (ec) return AppError::job(ec.message());
  return states;
}

Status remove_job_state(const fs::path& base, std::string_view job_id) {
  if (!is_safe_job_id(job_id)) {
    return AppError::job("Invalid job id for job state: " + std::string(job_id));
  }
  const fs::path path = job_state_path(base, job_id);
  if (!entry_exists(path)) return {};
  if (::unlink(path.c_str()) != 0) return AppError::io(last_os_error());
  return {};
}

ResumableJobSummary job_summary(const JobResumeState& state) {
  return {state.job_id, state.input_path, state.output_path, state.preset};
}

Expected<JobResumeState, JsonError> parse_job_state(std::string_view text) {
  return json::read_document(text, resume_state_reader());
}

}  // namespace qdrc
