// The shell's tests whose thread plays the main thread: it runs the default main context, as
// the window's loop does, to drain the main queue.
#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

namespace qdrc::shell::test {

// Runs the main context until `done` holds, for at most 20 seconds.
template <class Done>
bool run_main_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qdrc::shell::test
