/*
 * Collects closures under a mutex and runs them in batches on GLib's default main context. post()
 * schedules a drain when none is pending; drain() clears scheduled_ under the same lock that shows
 * it the empty queue, so a later post starts a new drain and no work is stranded.
 */
#include "shell/transport/main_queue.hpp"

#include <glib.h>

namespace qdrc::shell {

std::shared_ptr<MainQueue> MainQueue::create() {
  return std::shared_ptr<MainQueue>(new MainQueue());
}

void MainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  // The lock must be released by now: on a thread that owns the main context, GLib runs drain()
  // inside the call below.
  if (!schedule) return;
  // The source keeps the queue alive until it has run.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::set_after_drain(std::function<void()> hook) {
  after_drain_ = std::move(hook);
}

void MainQueue::close() {
  // Declared before the lock, so the dropped closures are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
}

void MainQueue::drain() {
  while (true) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) {
        scheduled_ = false;
        break;
      }
      batch.swap(queue_);
    }
    for (auto& work : batch) work();
  }
  if (after_drain_) after_drain_();
}

}  // namespace qdrc::shell
