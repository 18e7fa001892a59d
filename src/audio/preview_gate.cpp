#include "audio/preview_gate.hpp"

#include <map>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace qdrc {

template <class Handler>
struct AsyncMutex::WaiterOf final : AsyncMutex::Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void resume() override { asio::post(std::move(handler)); }
  Handler handler;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto initiation = [this](auto handler) {
    std::unique_lock state(state_mutex_);
    if (!held_) {
      held_ = true;
      state.unlock();
      // Resume through the waiter's executor rather than inline, so no coroutine is resumed
      // from inside its own initiation.
      asio::post(std::move(handler));
      return;
    }
    waiters_.push_back(std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation,
                                                                       asio::use_awaitable);
  co_return Guard(this);
}

bool AsyncMutex::try_lock() {
  std::lock_guard state(state_mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::unique_lock state(state_mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // The mutex passes straight to the next waiter; it stays held.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  state.unlock();
  next->resume();
}

std::shared_ptr<AsyncMutex> preview_folder_gate(const std::filesystem::path& folder) {
  // Never destroyed: a generation still waiting at exit must not find its queue torn down.
  static auto* gates = new std::map<std::filesystem::path, std::weak_ptr<AsyncMutex>>();
  static auto* gates_mutex = new std::mutex();
  auto key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();  // "a/b/" is "a/b"
  std::lock_guard lock(*gates_mutex);
  for (auto it = gates->begin(); it != gates->end();) {
    it = it->second.expired() ? gates->erase(it) : std::next(it);
  }
  auto& slot = (*gates)[key];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<AsyncMutex>();
    slot = gate;
  }
  return gate;
}

}  // namespace qdrc
