// Calls commands the way the shell does (dispatch_command on a thread pool) and keeps what they
// answer and emit, so tests can check texts, events and the once-only answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"

namespace qdrc::test {

// Records every event; the local data folder is a fixed folder, or unknown.
class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(std::optional<std::filesystem::path> data_dir)
      : data_dir_(std::move(data_dir)) {}

  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
    return {};
  }

  Result<std::filesystem::path> app_local_data_dir() const override {
    if (!data_dir_) return AppError::path("unknown path");
    return *data_dir_;
  }

  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::optional<std::filesystem::path> data_dir_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline CommandAnswer ok_answer(std::string json) {
  return {true, std::move(json)};
}
inline CommandAnswer err_answer(std::string_view text) {
  return {false, json_string_value(text)};
}

inline std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer) {
  return out << (answer.ok ? "ok " : "err ") << answer.json;
}

class CommandHarness {
 public:
  // `sidecar_dir` empty: the tools beside the test program (the build's ffmpeg links).
  explicit CommandHarness(std::optional<std::filesystem::path> data_dir = std::nullopt,
                          bool with_state = true, std::filesystem::path sidecar_dir = {})
      : app_(std::make_shared<FakeApp>(std::move(data_dir))),
        state_(with_state ? setup_app_state(app_, std::move(sidecar_dir)) : nullptr) {}

  // Waits for every task, then checks that each call was answered exactly once.
  ~CommandHarness() {
    pool_.join();
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < answer_counts_.size(); ++i) {
      EXPECT_EQ(answer_counts_[i]->load(), 1) << "call " << i << " (" << names_[i] << ")";
    }
  }

  // Dispatches and returns a future of the answer; `started` receives dispatch's result.
  std::future<CommandAnswer> start(std::string_view name, InvokePayload args,
                                   bool* started = nullptr) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    {
      std::lock_guard lock(mutex_);
      answer_counts_.push_back(count);
      names_.emplace_back(name);
    }
    bool accepted = dispatch_command(pool_.get_executor(), state_, app_, name, std::move(args),
                                     [promise, count](CommandAnswer answer) {
                                       if (count->fetch_add(1) == 0) {
                                         promise->set_value(std::move(answer));
                                       }
                                     });
    if (started != nullptr) *started = accepted;
    return future;
  }

  CommandAnswer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto future = start(name, InvokePayload(std::move(args)));
    if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << name;
      return {false, "\"timed out\""};
    }
    return future.get();
  }

  // The parsed result of a call that must succeed.
  nlohmann::json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    CommandAnswer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return nlohmann::json::parse(answer.json, nullptr, false);
  }

  // The rejection text of a call that must fail.
  std::string err(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    CommandAnswer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    auto value = nlohmann::json::parse(answer.json, nullptr, false);
    return value.is_string() ? value.get<std::string>() : answer.json;
  }

  FakeApp& app() { return *app_; }
  const AppStatePtr& state() const { return state_; }

 private:
  std::shared_ptr<FakeApp> app_;
  AppStatePtr state_;
  asio::thread_pool pool_{4};
  std::mutex mutex_;
  std::vector<std::shared_ptr<std::atomic<int>>> answer_counts_;
  std::vector<std::string> names_;
};

}  // namespace qdrc::test
