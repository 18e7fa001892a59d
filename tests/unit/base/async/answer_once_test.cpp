// The one answer of a call: given once by whichever thread is first, handed on by a move, and
// given for a call let go of unanswered.
#include "base/async/answer_once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qdrc {
namespace {

using Deliver = std::function<void(std::string)>;

struct Dropped {
  void operator()(Deliver& deliver) const { deliver("dropped"); }
};

using Answer = AnswerOnce<Deliver, Dropped>;

TEST(AnswerOnce, TheFirstOfRacingAnswersIsTheOnlyOne) {
  std::atomic<int> delivered{0};
  std::atomic<int> first{0};
  {
    Answer answer([&](std::string) { ++delivered; }, Dropped{});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&answer, &first, i] {
        if (answer.answer("from " + std::to_string(i))) ++first;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(answer.answered());
  }
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(first.load(), 1);
}

TEST(AnswerOnce, DroppedMovedAndEmptyAnswers) {
  std::vector<std::string> seen;
  const Deliver record = [&](std::string text) { seen.push_back(std::move(text)); };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"dropped unanswered", [&] { Answer answer(record, Dropped{}); },
       std::vector<std::string>{"dropped"}},
      {"answered, then dropped",
       [&] {
         Answer answer(record, Dropped{});
         answer.answer("yes");
         answer.answer("again");
       },
       std::vector<std::string>{"yes"}},
      // The duty moves with the object: only the last owner answers for a drop.
      {"moved, then dropped",
       [&] {
         Answer first(record, Dropped{});
         Answer second(std::move(first));
         EXPECT_TRUE(first.answered());
         EXPECT_FALSE(second.answered());
       },
       std::vector<std::string>{"dropped"}},
      {"nothing to deliver",
       [&] {
         Answer empty(Deliver{}, Dropped{});
         EXPECT_TRUE(empty.answer("lost"));
         Answer unset;
         EXPECT_TRUE(unset.answered());
       },
       std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    seen.clear();
    c.run();
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

TEST(AnswerOnce, AThrowingDeliverStillAnswersOnce) {
  int calls = 0;
  {
    Answer answer(
        [&](std::string) {
          ++calls;
          throw std::runtime_error("delivery failed");
        },
        Dropped{});
    EXPECT_THROW(answer.answer("first"), std::runtime_error);
    EXPECT_TRUE(answer.answered());
    EXPECT_FALSE(answer.answer("second"));
  }
  // Nor does the drop deliver a second time, and a drop whose delivery throws ends quietly.
  EXPECT_EQ(calls, 1);
  {
    Answer dropped([](std::string) { throw std::runtime_error("no"); }, Dropped{});
  }
}

}  // namespace
}  // namespace qdrc
