// Hands work from any thread to the main thread, in the order it was posted.
//
// One mutex-protected queue and at most one pending GLib source: the first post after the queue
// ran dry schedules a drain on the main context; the drain runs every closure posted until it
// finds the queue empty, then the after-drain hook (the page outbox flushes there, so a burst of
// events becomes one script evaluation). After close() posts are dropped: work arriving while
// the process exits (a worker thread finishing late) never touches the window.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qdrc::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create();

  // Any thread. Runs `work` on the main thread after everything posted before it.
  void post(std::function<void()> work);
  // Main thread. Run after each drain, once the queue is empty.
  void set_after_drain(std::function<void()> hook);
  // Any thread. Drops queued and later work.
  void close();

 private:
  MainQueue() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
  std::function<void()> after_drain_;
};

}  // namespace qdrc::shell
