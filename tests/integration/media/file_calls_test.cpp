// File calls under churn: many short calls at once, each with its own notice descriptor, on a
// pool of several threads. The reactor reuses descriptor numbers and its records of them as the
// calls come and go, so a wake-up may belong to a descriptor that went before; a call must still
// answer its own result, never "operation cancelled".
#include "media/file_calls.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

namespace qdrc {
namespace {

TEST(FileCallsChurn, EveryOneOfManyShortCallsAnswersItsOwnResult) {
  constexpr int kCallers = 64;
  constexpr int kCallsEach = 1000;
  asio::thread_pool pool(8);
  std::atomic<int> finished{0};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::string first_failure;
  std::atomic<bool> failure_kept{false};
  for (int caller = 0; caller < kCallers; ++caller) {
    asio::co_spawn(
        pool,
        [&, caller]() -> Task<void> {
          for (int i = 0; i < kCallsEach; ++i) {
            const int value = caller * kCallsEach + i;
            // Some calls take a moment, so that notices are registered while others go.
            std::function<Result<int>()> call = [value]() -> Result<int> {
              if (value % 3 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(value % 200));
              return value;
            };
            auto result = co_await run_file_call(caller % 2 ? "/tmp" : "/", std::move(call));
            if (result && *result == value) {
              ++answered;
            } else if (failed++ == 0) {
              first_failure = result ? "a wrong value" : result.error().payload();
              failure_kept = true;
            }
          }
          ++finished;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(finished.load(), kCallers);
  EXPECT_EQ(failed.load(), 0) << (failure_kept ? first_failure : "");
  EXPECT_EQ(answered.load(), kCallers * kCallsEach);
}

}  // namespace
}  // namespace qdrc
