/*
 * Races copies of one responder to show that a single answer gets through, and checks that a
 * responder dropped unanswered refuses the call. The rest covers channels, with and without a
 * receiver, and the lenient reading of text arguments.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/transport/plugin.hpp"

namespace qdrc::shell {
namespace {

TEST(Responder, AnswersExactlyOnceAcrossCopiesAndThreads) {
  std::atomic<int> answers{0};
  {
    Responder responder([&](bool, nlohmann::json) { ++answers; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([copy = responder, i] {
        if (i % 2) {
          copy.resolve(i);
        } else {
          copy.reject("no");
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(responder.answered());
  }
  // Read after the block, when the last copy is gone too: letting go of an answered responder must
  // not add a refusal.
  EXPECT_EQ(answers.load(), 1);
}

TEST(Responder, DroppedUnansweredRejects) {
  // Starts as true so that the false below can only come from the drop.
  bool ok = true;
  nlohmann::json value;
  {
    Responder responder([&](bool o, nlohmann::json v) { ok = o, value = std::move(v); });
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "the plugin dropped the call");
}

TEST(Channel, EmptyChannelIgnoresSends) {
  Channel channel;
  channel.send(1);
  int seen = 0;
  Channel real([&](nlohmann::json m) { seen += m.get<int>(); });
  real.send(2);
  real.send(3);
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace qdrc::shell

TEST(TextArg, OnlyAStringCounts) {
  using qdrc::shell::text_arg;
  const nlohmann::json args = {{"title", "Pick"}, {"count", 3}, {"none", nullptr}};
  EXPECT_EQ(text_arg(args, "title"), "Pick");
  EXPECT_EQ(text_arg(args, "count"), "");
  EXPECT_EQ(text_arg(args, "none", "Ok"), "Ok");
  EXPECT_EQ(text_arg(args, "missing", "Ok"), "Ok");
  EXPECT_EQ(text_arg(nlohmann::json::array({"title"}), "title", "x"), "x");
  EXPECT_EQ(text_arg(nlohmann::json("title"), "title"), "");
}
