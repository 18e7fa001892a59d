// Running the runner from a test thread: each run is a task on a real thread pool. Polling
// (eventually) and the runner's registered children come with it.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/runtime.hpp"
#include "ffmpeg/runner.hpp"
#include "runner_children.hpp"
#include "support.hpp"

namespace qdrc::test {

// asio's future completion needs a default-constructible value, which Result is not.
using RunFuture = std::future<std::optional<Result<std::string>>>;

inline RunFuture start_run(asio::thread_pool& pool, FfmpegRunner& runner, std::string tool,
                           std::vector<std::string> args, RunOptions options = {}) {
  auto task = [](FfmpegRunner& r, std::string t, std::vector<std::string> a,
                 RunOptions o) -> Task<std::optional<Result<std::string>>> {
    co_return co_await run_media_tool(r, std::move(t), std::move(a), std::move(o));
  };
  return asio::co_spawn(pool.get_executor(),
                        task(runner, std::move(tool), std::move(args), std::move(options)),
                        asio::use_future);
}

inline Result<std::string> finish_run(RunFuture& future) {
  return *future.get();
}

inline Result<std::string> run_tool(asio::thread_pool& pool, FfmpegRunner& runner, std::string tool,
                                    std::vector<std::string> args, RunOptions options = {}) {
  RunFuture future = start_run(pool, runner, std::move(tool), std::move(args), std::move(options));
  return finish_run(future);
}

// The display text of a failed run, or a marker text for a success.
inline std::string failure_text(const Result<std::string>& result) {
  return result.ok() ? "<success: " + result.value() + ">" : app_error_message(result.error());
}

}  // namespace qdrc::test
