// A counting gate for coroutines: at most `limit` holders at once.
//
// A caller past the limit is suspended (no pool thread is blocked) and resumed on its own
// executor when a holder leaves, first come, first served. The internal std::mutex guards only
// the count and the waiter queue for one short step. Safe to use from any thread; the gate must
// outlive every permit.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/runtime.hpp"

namespace qdrc {

class AsyncSemaphore {
 public:
  // Gives its place back on destruction (when it still holds one).
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* gate) : gate_(gate) {}
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();

   private:
    AsyncSemaphore* gate_ = nullptr;
  };

  // A limit of 0 is taken as 1.
  explicit AsyncSemaphore(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits (suspended) for a free place and takes it.
  Task<Permit> acquire();
  // Takes a place only when one is free at once.
  std::optional<Permit> try_acquire();
  std::size_t limit() const { return limit_; }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterOf;

  void leave();

  const std::size_t limit_;
  std::mutex state_mutex_;
  std::size_t holders_ = 0;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace qdrc
