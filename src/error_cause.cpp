#include "error_cause.hpp"

#include <cstring>
#include <vector>

namespace qdrc {

namespace {

// The tools' own error codes that they describe the way the system describes its errors.
constexpr std::string_view kToolErrorTexts[] = {
    "Invalid data found when processing input",
    "End of file",
    "Decoder not found",
    "Encoder not found",
    "Demuxer not found",
    "Muxer not found",
    "Filter not found",
    "Option not found",
    "Protocol not found",
    "Stream not found",
    "Bitstream filter not found",
    "Not yet implemented",
    "Generic error in an external library",
    "Internal bug, should not have happened",
};

// The system's error descriptions as the tools print them (they run in the C locale, so in
// English), with the tools' own codes after them.
const std::vector<std::string>& error_descriptions() {
  static const std::vector<std::string> descriptions = [] {
    std::vector<std::string> texts;
    for (int code = 1; code < 256; ++code) {
      if (const char* text = ::strerrordesc_np(code)) texts.emplace_back(text);
    }
    for (std::string_view text : kToolErrorTexts) texts.emplace_back(text);
    return texts;
  }();
  return descriptions;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Drops the leading "[name @ 0x…] " tags with which the tools mark the part that speaks.
std::string_view strip_context_tags(std::string_view line) {
  while (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) break;
    if (line.substr(0, close).find(" @ ") == std::string_view::npos) break;
    line = trim(line.substr(close + 1));
  }
  return line;
}

bool names_system_error(std::string_view line) {
  for (const std::string& description : error_descriptions()) {
    if (line.size() > description.size() && line.ends_with(description)) {
      // The tools write "{what}: {description}"; a bare description is no statement of cause.
      const std::string_view before = line.substr(0, line.size() - description.size());
      if (before.ends_with(": ")) return true;
    }
  }
  return false;
}

bool starts_with_error(std::string_view line) {
  if (!line.starts_with("Error")) return false;
  return line.size() == 5 || line[5] == ' ' || line[5] == ':';
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string bounded_line(std::string_view line) {
  if (line.size() <= kCauseLineLimit) return std::string(line);
  std::size_t cut = kCauseLineLimit;
  while (cut > 0 && is_continuation_byte(line[cut])) --cut;
  std::string text(line.substr(0, cut));
  text += "\u2026";
  return text;
}

}  // namespace

std::optional<std::string> tool_failure_cause(std::string_view output) {
  std::optional<std::string_view> last_system_error;
  std::optional<std::string_view> last_error_line;
  while (!output.empty()) {
    const std::size_t end = output.find_first_of("\r\n");
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    line = strip_context_tags(trim(line));
    if (line.empty()) continue;
    if (names_system_error(line)) {
      last_system_error = line;
    } else if (starts_with_error(line)) {
      last_error_line = line;
    }
  }
  if (last_system_error) return bounded_line(*last_system_error);
  if (last_error_line) return bounded_line(*last_error_line);
  return std::nullopt;
}

std::string error_cause_line(const AppError& error) {
  if (error.kind() == ErrorKind::Ffmpeg) {
    if (auto cause = tool_failure_cause(error.payload())) return std::move(*cause);
  }
  const std::string text = app_error_message(error);
  return bounded_line(trim(std::string_view(text).substr(0, text.find_first_of("\r\n"))));
}

}  // namespace qdrc
