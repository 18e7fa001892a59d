/*
 * Checks that a mutex for coroutines admits one holder at a time, and that different spellings of
 * one folder lead to one gate. Ownership lives in a guard: taking the lock returns one, moving it
 * hands the hold on, and destroying the guard that owns the hold frees the mutex, which the tests
 * confirm by trying to lock again.
 */
#include "preview/preview_folders.hpp"

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qdrc {
namespace {

TEST(AsyncMutexTest, OneHolderAtATimeAcrossAwaits) {
  asio::thread_pool pool{4};
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> done{0};
  std::vector<std::future<void>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(asio::co_spawn(
        pool,
        [&]() -> Task<void> {
          auto guard = co_await mutex.lock();
          const int now = ++inside;
          int seen = most_inside.load();
          // A failed exchange reloads seen, so the loop ends once the highest count observed is
          // stored.
          while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
          }
          asio::steady_timer timer(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);  // hold it across a suspension
          --inside;
          ++done;
        },
        asio::use_future));
  }
  for (auto& run : runs) run.get();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_TRUE(mutex.try_lock());  // free again after the last guard
}

TEST(AsyncMutexTest, TryLockAndGuardMoves) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  {
    // held stays engaged but owns nothing after the move, so the mutex is free once moved ends.
    AsyncMutex::Guard moved(std::move(*held));
    EXPECT_FALSE(mutex.try_lock());
  }
  EXPECT_TRUE(mutex.try_lock());
}

TEST(PreviewFolderGateTest, OneGatePerFolder) {
  PreviewFolders folders;
  const auto a = folders.gate("/data/previews");
  EXPECT_EQ(a, folders.gate("/data/previews/"));
  EXPECT_EQ(a, folders.gate("/data/./previews"));
  EXPECT_NE(a, folders.gate("/other/previews"));
}

}  // namespace
}  // namespace qdrc
