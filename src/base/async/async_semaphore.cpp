/*
 * Admits coroutines up to the limit and queues the rest. Both acquire forms count a place under
 * state_mutex_ and return a Permit; releasing that Permit calls leave, which hands the place to
 * the oldest waiter or, with none queued, lowers the count.
 */
#include "base/async/async_semaphore.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace qdrc {

// Hides each handler's own type behind a virtual resume, so one deque can hold them all.
template <class Handler>
struct AsyncSemaphore::WaiterOf final : AsyncSemaphore::Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void resume() override { asio::post(std::move(handler)); }
  Handler handler;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  // gate_ is cleared before leave runs, so a second release or the later destructor gives nothing
  // back.
  if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  auto initiation = [this](auto handler) {
    std::unique_lock state(state_mutex_);
    if (holders_ < limit_) {
      ++holders_;
      state.unlock();
      // Through the executor, so no coroutine is resumed inside its own initiation.
      asio::post(std::move(handler));
      return;
    }
    waiters_.push_back(std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation,
                                                                       asio::use_awaitable);
  // The place is already counted here, by the initiation or by the holder that left.
  co_return Permit(this);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard state(state_mutex_);
  if (holders_ >= limit_) return std::nullopt;
  ++holders_;
  return Permit(this);
}

void AsyncSemaphore::leave() {
  std::unique_lock state(state_mutex_);
  if (waiters_.empty()) {
    --holders_;
    return;
  }
  // The place passes straight to the next waiter; the count stays.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  state.unlock();
  next->resume();
}

}  // namespace qdrc
