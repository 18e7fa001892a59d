#include "jobs/output_names.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/text/text.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

constexpr std::string_view kOutputMarker = ".quillbrook-drc.";
constexpr std::string_view kDefaultExtension = "mkv";

// FFmpeg's HLS, DASH, WebM chunk and DASH manifest muxers, chosen by these extensions.
bool selects_segmenting_muxer(std::string_view extension) {
  const std::string lowered = ascii_to_lower(extension);
  return lowered == "m3u8" || lowered == "mpd" || lowered == "chk" || lowered == "xml";
}

// "{stem}.quillbrook-drc.{ext}"; split at the last "." unless that is the first character.
std::string output_file_name(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  std::string_view stem = file_name;
  std::string_view extension;
  if (dot != std::string_view::npos && dot != 0) {
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot + 1);
  }
  // A name ending in "." has no usable extension; FFmpeg could not choose a container for it.
  // An extension that would select a playlist or segmenting muxer (which scatter segment files
  // beside the output, possibly over the user's files) gets the default container too.
  if (extension.empty() || selects_segmenting_muxer(extension)) extension = kDefaultExtension;
  std::string name(stem);
  name += kOutputMarker;
  name += extension;
  return name;
}

// The output's name, refused when the encode's temporary file beside it (the longer of the two)
// could not be made: file systems take names of at most kFileNameMaxBytes bytes, and FFmpeg
// would fail only at the end of the loudness pass, the same way on every try.
Result<std::string> checked_output_name(std::string_view file_name) {
  std::string name = output_file_name(file_name);
  const std::size_t needed = name.size() + kPartialNameExtraBytes;
  if (needed <= kFileNameMaxBytes) return name;
  return AppError::path("The file name is too long for its output: " + name + " (with the " +
                        "temporary name used while it is written) would take " +
                        std::to_string(needed) + " bytes, more than the " +
                        std::to_string(kFileNameMaxBytes) +
                        " a file name may have. Rename the file to a shorter name.");
}

std::string join_path(std::string_view folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

struct NameParts {
  std::string folder;     // with its final "/", or empty
  std::string stem;       // the file name before its extension
  std::string extension;  // with its ".", or empty
};

NameParts split_output_name(const std::string& output_path) {
  const std::size_t slash = output_path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = output_path.rfind('.');
  NameParts parts;
  parts.folder = output_path.substr(0, name_start);
  if (dot == std::string::npos || dot <= name_start) {
    parts.stem = output_path.substr(name_start);
  } else {
    parts.stem = output_path.substr(name_start, dot - name_start);
    parts.extension = output_path.substr(dot);
  }
  return parts;
}

bool is_hex_tag(std::string_view text) {
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

constexpr std::string_view kPartialMarker = ".quillbrook-drc.part-";

bool is_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_extension(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() < 2 || text.front() != '.') return false;
  for (char c : text.substr(1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

Result<std::string> output_name_for_input(std::string_view input_path) {
  PathTail tail = split_tail(input_path);
  if (!tail.file_name) return AppError::path("Invalid input filename");
  return checked_output_name(*tail.file_name);
}

Result<std::string> derive_output_path(std::string_view input_path,
                                       std::optional<std::string_view> output_dir) {
  PathTail tail = split_tail(input_path);
  if (!tail.file_name) return AppError::path("Invalid input filename");
  auto checked = checked_output_name(*tail.file_name);
  if (!checked) return std::move(checked).error();
  const std::string name = std::move(*checked);

  if (output_dir) {
    if (Status status = check_output_dir(*output_dir); !status) return status.error();
    return join_path(*output_dir, name);
  }
  if (!source_dir_writable(input_path)) {
    return AppError::path(
        "Source directory is read-only (common on NAS shares). Choose a local output folder.");
  }
  return join_path(tail.parent.value_or(""), name);
}

std::string partial_folder(const std::string& output_path) {
  const NameParts parts = split_output_name(output_path);
  return parts.folder.empty() ? std::string(".") : parts.folder;
}

std::string new_run_tag() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's randomness: unique enough within this program's life, and a stale
    // file of an earlier life is removed before the encode anyway.
    static std::atomic<std::uint32_t> counter{0};
    value =
        static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        counter.fetch_add(0x9E3779B9u);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

std::string partial_output_path(const std::string& output_path, const std::string& job_id,
                                const std::string& run_tag) {
  const NameParts parts = split_output_name(output_path);
  std::string tag = partial_job_tag(job_id);
  if (is_hex_tag(run_tag)) tag += "-" + run_tag;
  return parts.folder + parts.stem + ".part-" + tag + parts.extension;
}

bool is_partial_of_job(std::string_view file_name, const std::string& output_path,
                       const std::string& job_id) {
  const NameParts parts = split_output_name(output_path);
  const std::string prefix = parts.stem + ".part-" + partial_job_tag(job_id);
  if (!file_name.starts_with(prefix) || !file_name.ends_with(parts.extension)) return false;
  if (file_name.size() < prefix.size() + parts.extension.size()) return false;
  std::string_view middle =
      file_name.substr(prefix.size(), file_name.size() - prefix.size() - parts.extension.size());
  // Without a run tag: the name an older version of the program used.
  return middle.empty() || (middle.front() == '-' && is_hex_tag(middle.substr(1)));
}

std::string partial_job_tag(std::string_view job_id) {
  std::string tag;
  for (char c : job_id) {
    if (tag.size() == 8) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) tag += c;
  }
  if (tag.empty()) tag = "0";
  return tag;
}

std::optional<std::string> program_partial_tag(std::string_view file_name) {
  const std::size_t marker = file_name.rfind(kPartialMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view rest = file_name.substr(marker + kPartialMarker.size());
  const std::size_t dot = rest.find('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : rest.substr(dot);
  if (!is_extension(extension)) return std::nullopt;
  rest = rest.substr(0, rest.size() - extension.size());
  const std::size_t dash = rest.find('-');
  const std::string_view tag = rest.substr(0, dash);
  if (!is_hex(tag) || tag.size() > 8) return std::nullopt;
  if (dash != std::string_view::npos) {
    const std::string_view run = rest.substr(dash + 1);
    if (!is_hex(run) || run.size() != 8) return std::nullopt;
  }
  return std::string(tag);
}

}  // namespace qdrc
