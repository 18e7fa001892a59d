// The async run-time: Boost.Asio with C++20 coroutines on one thread pool.
//
// Every long operation of the core is a Task<T> (an asio::awaitable). Tasks run on the pool's
// executor; a coroutine reaches it with `co_await asio::this_coro::executor` to spawn more
// (progress updates, the queue runner). Locks (std::mutex, std::shared_mutex) are taken for one
// short step and never held across a co_await.
#pragma once

#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace qdrc {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// One worker per logical processor (at least two, so a task can wait on another).
inline unsigned default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n;
}

namespace detail {
// asio's future completion default-constructs the value on its error path; Result<T> has no
// default, so the value travels in an optional.
template <class T>
Task<std::optional<T>> into_optional(Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

// Runs a task on the executor and blocks the calling thread (never a pool worker) until it ends.
template <class Executor, class T>
T block_on(const Executor& executor, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor, std::move(task), asio::use_future).get();
  } else {
    return *asio::co_spawn(executor, detail::into_optional(std::move(task)), asio::use_future)
                .get();
  }
}

}  // namespace qdrc
