// The argument deny list of the tool runs: arguments that would make ffmpeg or ffprobe
// generate, fetch or stream media instead of reading a file are refused before anything starts.
// Pure code, callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.hpp"

namespace qdrc {

// The argument deny list: fails with the first denied pattern (in list order, per argument) or
// with the "-f lavfi" virtual input. Applies to ffprobe runs as well.
Status check_ffmpeg_args(const std::vector<std::string>& args);
// The same, except for an argument that equals one of `checked_paths`, is absolute and stands
// right after "-i" or last: a path the program itself checked (a regular file it is about to
// read, an output it named in a checked folder). Such a path is not screened, so a film in a
// folder named "Slavfilm" or "Color=Grade" is not refused. (An "-f lavfi" before it still is.)
Status check_ffmpeg_args(const std::vector<std::string>& args,
                         const std::vector<std::string>& checked_paths);

}  // namespace qdrc
