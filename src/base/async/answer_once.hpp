// The answer of one call, given exactly once: the first answer is delivered and later ones are
// ignored, and a call let go of unanswered delivers the answer its owner gives for that case,
// so that whoever waits (the page's promise) is always answered. The command frame's calls and
// the window's replies and plugin responders are all this one type.
//
// Thread: answer() and answered() may race on one object from any threads; one atomic flag
// picks the first answer (no lock, no allocation). The object is moved and destroyed by one
// thread while no other uses it.
#pragma once

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace qdrc {

// `Deliver` receives the answer: a movable callable, called at most once, from the thread that
// answers (an empty std::function is never called). `Unanswered` is called with the deliver
// when the object is destroyed unanswered and gives it the answer of a dropped call.
template <class Deliver, class Unanswered>
class AnswerOnce {
 public:
  // Nothing to answer: counts as answered.
  AnswerOnce() = default;
  AnswerOnce(Deliver deliver, Unanswered unanswered)
      : deliver_(std::move(deliver)), unanswered_(std::move(unanswered)), done_(false) {}
  // The duty to answer moves along; the moved-from object counts as answered.
  AnswerOnce(AnswerOnce&& other) noexcept(std::is_nothrow_move_constructible_v<Deliver>&&
                                              std::is_nothrow_move_constructible_v<Unanswered>)
      : deliver_(std::move(other.deliver_)),
        unanswered_(std::move(other.unanswered_)),
        done_(other.done_.exchange(true, std::memory_order_acq_rel)) {}
  AnswerOnce& operator=(AnswerOnce&&) = delete;
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  ~AnswerOnce() {
    if (!claim() || !is_set(deliver_)) return;
    try {
      unanswered_(deliver_);
    } catch (...) {
      // The delivery of a dropped call failed; there is nobody left to tell.
    }
  }

  // Delivers the answer when it is the first; true then. The deliver is taken out first: a
  // deliver that throws (the exception reaches the caller) still leaves the call answered once,
  // and what it holds is let go of as soon as it has answered.
  template <class... Args>
  bool answer(Args&&... args) {
    if (!claim()) return false;
    Deliver deliver = std::move(deliver_);
    if (is_set(deliver)) std::invoke(deliver, std::forward<Args>(args)...);
    return true;
  }

  // True once answered (or when there was nothing to answer).
  bool answered() const { return done_.load(std::memory_order_acquire); }

 private:
  bool claim() { return !done_.exchange(true, std::memory_order_acq_rel); }

  static bool is_set(const Deliver& deliver) {
    if constexpr (std::is_constructible_v<bool, const Deliver&>) {
      return static_cast<bool>(deliver);
    } else {
      return true;
    }
  }

  Deliver deliver_{};
  [[no_unique_address]] Unanswered unanswered_{};
  std::atomic<bool> done_{true};
};

}  // namespace qdrc
