// The page's reply is called and let go of on the main thread, whichever thread answers the
// call and whichever holds the answer last. Here the test's thread is the main thread: it runs
// the default main context, as the window's loop does.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop_support.hpp"
#include "shell/transport/bridge.hpp"

namespace qdrc::shell {
namespace {

using test::run_main_until;

// What the page's reply holds: records the thread it is let go of on.
struct ReplyProbe {
  std::mutex* mutex;
  std::optional<std::thread::id>* released_on;
  ~ReplyProbe() {
    std::lock_guard lock(*mutex);
    *released_on = std::this_thread::get_id();
  }
};

// A plugin whose calls are answered on a thread of their own that keeps its copy of the
// responder until the test lets it go: a late answer, then a late let-go.
struct LatePlugin {
  std::mutex mutex;
  std::condition_variable wake;
  bool let_go = false;
  std::vector<std::thread> threads;

  Plugin plugin() {
    Plugin p;
    p.name = "late";
    p.handle = [this](PluginCall& call) {
      threads.emplace_back([this, responder = call.responder, command = call.command]() mutable {
        if (command == "answer") responder.resolve("late answer");
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return let_go; });
        responder = Responder();  // the last copy goes here, on this thread
      });
      return true;
    };
    return p;
  }
  void release_all() {
    {
      std::lock_guard lock(mutex);
      let_go = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
  }
};

TEST(BridgeReplies, AreCalledAndLetGoOfOnTheMainThreadWhenWorkersAnswerLate) {
  const auto main_thread = std::this_thread::get_id();
  // Owned by this thread for the whole test, as the window's loop owns it while it runs.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto runtime = std::make_shared<ShellRuntime>();
  LatePlugin late;
  Bridge bridge(runtime,
                [](const std::string&, const CallOrigin&) {
                  return AccessVerdict{true, {}, {}, {}};
                },
                {late.plugin()});

  struct Call {
    std::string command;
    std::string expected_answer;
  };
  // Answered by the worker; dropped unanswered by the worker (the bridge answers for it).
  const std::vector<Call> calls = {{"answer", R"({"ok":"late answer"})"},
                                   {"drop", R"({"err":"the plugin dropped the call"})"}};
  std::mutex mutex;
  std::vector<std::optional<std::thread::id>> answered_on(calls.size());
  std::vector<std::string> answers(calls.size());
  std::vector<std::optional<std::thread::id>> released_on(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto probe = std::make_shared<ReplyProbe>(ReplyProbe{&mutex, &released_on[i]});
    bridge.handle(R"({"cmd":"plugin:late|)" + calls[i].command + R"(","args":{}})",
                  CallOrigin{true, "main", "main"},
                  [probe, i, &mutex, &answered_on, &answers](std::string text) {
                    std::lock_guard lock(mutex);
                    answered_on[i] = std::this_thread::get_id();
                    answers[i] = std::move(text);
                  });
  }
  // The first answer reaches the main thread while its worker still holds the responder.
  ASSERT_TRUE(run_main_until([&] {
    std::lock_guard lock(mutex);
    return answered_on[0].has_value();
  }));
  late.release_all();
  ASSERT_TRUE(run_main_until([&] {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!answered_on[i] || !released_on[i]) return false;
    }
    return true;
  }));
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(answers[i], calls[i].expected_answer) << calls[i].command;
    EXPECT_EQ(*answered_on[i], main_thread) << calls[i].command;
    EXPECT_EQ(*released_on[i], main_thread) << calls[i].command;
  }
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace qdrc::shell
