#include "ffmpeg/error_cause.hpp"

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

constexpr std::string_view kEllipsis = "\u2026";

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

// The head of a line, cut at a character boundary, with "…" appended.
std::string head_of(std::string_view line) {
  std::size_t cut = kCauseLineLimit;
  while (cut > 0 && is_continuation_byte(line[cut])) --cut;
  std::string text(line.substr(0, cut));
  text += kEllipsis;
  return text;
}

// A line that names a path ("Error closing file /films/…/title.mkv: No space left on device")
// keeps its start, the cause after the path and both ends of the path; the path's middle gives
// way. Nothing when the parts that must stay do not leave room for the path's ends.
std::optional<std::string> with_path_shortened(std::string_view line) {
  const std::size_t path = line.find('/');
  if (path == std::string_view::npos) return std::nullopt;
  std::size_t path_end = line.size();
  if (const std::size_t colon = line.rfind(": "); colon != std::string_view::npos && colon > path) {
    path_end = colon;
  }
  const std::string_view before = line.substr(0, path);
  const std::string_view after = line.substr(path_end);
  constexpr std::size_t kPathEndsKept = 24;
  if (before.size() + after.size() + kEllipsis.size() + kPathEndsKept > kCauseLineLimit) {
    return std::nullopt;
  }
  const std::size_t budget = kCauseLineLimit - before.size() - after.size() - kEllipsis.size();
  // More of the end than of the start: the file name says which file.
  std::size_t front_end = path + budget / 3;
  while (front_end > path && is_continuation_byte(line[front_end])) --front_end;
  std::size_t back_start = path_end - (budget - budget / 3);
  while (back_start < path_end && is_continuation_byte(line[back_start])) ++back_start;
  std::string text(line.substr(0, front_end));
  text += kEllipsis;
  text.append(line.substr(back_start));
  return text;
}

}  // namespace

std::string bounded_cause_line(std::string_view line) {
  if (line.size() <= kCauseLineLimit) return std::string(line);
  if (auto shortened = with_path_shortened(line)) return std::move(*shortened);
  return head_of(line);
}

std::optional<std::string_view> tool_failure_line(std::string_view output) {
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
  if (last_system_error) return last_system_error;
  return last_error_line;
}

std::string without_lines_saying(std::string_view text, std::string_view cause) {
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, length);
    text.remove_prefix(length);
    const std::string_view content = end == std::string_view::npos ? line : line.substr(0, end);
    if (strip_context_tags(trim(content)) == cause) continue;
    kept.append(line);
  }
  return kept;
}

std::optional<std::string> tool_failure_cause(std::string_view output) {
  auto line = tool_failure_line(output);
  if (!line) return std::nullopt;
  return bounded_cause_line(*line);
}

std::string error_cause_line(const AppError& error) {
  if (error.kind() == ErrorKind::Ffmpeg) {
    if (auto cause = tool_failure_cause(error.payload())) return std::move(*cause);
  }
  const std::string text = app_error_message(error);
  return bounded_cause_line(trim(std::string_view(text).substr(0, text.find_first_of("\r\n"))));
}

}  // namespace qdrc
