#include "jobs/decode_stage_runs.hpp"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "media/decode_stage.hpp"
#include "media/file_calls.hpp"

namespace qdrc {

Task<UniqueFd> open_for_decode_stage(const std::string& input_path) {
  std::function<Result<int>()> open_input = [input_path]() -> Result<int> {
    const int fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AppError::io(std::error_code(errno, std::generic_category()));
    return fd;
  };
  Result<int> opened = co_await run_file_call(input_path, std::move(open_input));
  co_return UniqueFd(opened ? *opened : -1);
}

PipedSource job_decode_stage(const std::string& input_path, const AudioStreamInfo& stream,
                             const UniqueFd& input) {
  return decode_stage_source(input_path, stream, std::nullopt,
                             input.valid() ? std::optional<int>(input.get()) : std::nullopt);
}

std::vector<std::string> staged_pass1_args(const AudioStreamInfo& stream,
                                           const FilterGraph& pass1) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin"};
  const std::vector<std::string> input = decode_stage_input_args(stream);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(),
              {"-filter_complex", graph_reading_decode_stage(pass1.text, stream.index, 0), "-map",
               "[" + pass1.label + "]", "-f", "null", "-"});
  return args;
}

}  // namespace qdrc
