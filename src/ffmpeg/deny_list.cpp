#include "ffmpeg/deny_list.hpp"

#include <array>
#include <string_view>

namespace qdrc {

namespace {

// Inputs that would make a tool generate, fetch or stream media instead of reading a file.
constexpr std::array<std::string_view, 9> kDeniedFfmpegPatterns = {
    "lavfi", "movie=", "color=", "testsrc", "anoisesrc", "http://", "https://", "rtmp://", "udp://",
};

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A path that the caller checked, in a place where the tools read it as a file: right after
// "-i", or last (the output). An absolute path cannot name a protocol, a device or a generated
// input there, so the words that the list looks for are only letters of folder or file names.
bool is_checked_path_arg(const std::vector<std::string>& args, std::size_t i,
                         const std::vector<std::string>& checked_paths) {
  const std::string& arg = args[i];
  if (!arg.starts_with('/')) return false;
  const bool file_place = (i > 0 && args[i - 1] == "-i") || i + 1 == args.size();
  if (!file_place) return false;
  for (const std::string& path : checked_paths) {
    if (path == arg) return true;
  }
  return false;
}

}  // namespace

Status check_ffmpeg_args(const std::vector<std::string>& args) {
  return check_ffmpeg_args(args, {});
}

Status check_ffmpeg_args(const std::vector<std::string>& args,
                         const std::vector<std::string>& checked_paths) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_checked_path_arg(args, i, checked_paths)) continue;
    const std::string lowered = ascii_lower(args[i]);
    for (std::string_view pattern : kDeniedFfmpegPatterns) {
      if (lowered.find(pattern) != std::string::npos) {
        return AppError::ffmpeg("Denied FFmpeg argument pattern '" + std::string(pattern) +
                                "' in arg[" + std::to_string(i) + "]");
      }
    }
    if (lowered == "-f" && i + 1 < args.size() && ascii_lower(args[i + 1]) == "lavfi") {
      return AppError::ffmpeg("Denied FFmpeg virtual input (-f lavfi)");
    }
  }
  return {};
}

}  // namespace qdrc
