// Test doubles and helpers for the job queue: an AppHandle that records every event, and the
// payloads read back as JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/program/app_handle.hpp"
#include "jobs/records.hpp"

namespace qdrc::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

// Stores every emitted event; the local data folder is a fixed folder (or unknown).
class RecordingAppHandle : public AppHandle {
 public:
  explicit RecordingAppHandle(std::optional<std::filesystem::path> data_dir)
      : data_dir_(std::move(data_dir)) {}

  Status emit(std::string_view event, std::string payload_json) override {
    std::function<void(const RecordedEvent&)> hook;
    RecordedEvent recorded{std::string(event), std::move(payload_json)};
    {
      std::lock_guard lock(mutex_);
      events_.push_back(recorded);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(recorded);
    if (fail_emits_) return AppError::other("window closed");
    return {};
  }

  Result<std::filesystem::path> app_local_data_dir() const override {
    if (!data_dir_) return AppError::path("unknown path");
    return *data_dir_;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The payloads of the job's events, in emit order.
  std::vector<nlohmann::json> job_events(const std::string& job_id) const {
    std::vector<nlohmann::json> out;
    for (const auto& event : events()) {
      auto payload = event.json();
      if (payload.value("job_id", "") == job_id) out.push_back(payload);
    }
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Called on the emitting thread after each event is stored (the jobs lock may be held).
  void set_hook(std::function<void(const RecordedEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  void fail_emits(bool fail) { fail_emits_ = fail; }

  // Waits up to `timeout` until some recorded event satisfies `predicate`.
  bool wait_for_event(const std::function<bool(const nlohmann::json&)>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        if (predicate(nlohmann::json::parse(event.payload))) return true;
      }
      return false;
    });
  }

 private:
  std::optional<std::filesystem::path> data_dir_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> hook_;
  std::atomic<bool> fail_emits_{false};
};

// Events that are not progress steps: the payload's status or message differs from the one
// before it (or resumable changed).
inline std::vector<nlohmann::json> stage_events(const std::vector<nlohmann::json>& events) {
  std::vector<nlohmann::json> out;
  for (const auto& event : events) {
    if (!out.empty() && out.back()["status"] == event["status"] &&
        out.back()["message"] == event["message"] &&
        out.back()["resumable"] == event["resumable"]) {
      continue;
    }
    out.push_back(event);
  }
  return out;
}

// "status|message|progress|resumable" of a payload, for readable sequence checks.
inline std::string stage_text(const nlohmann::json& event) {
  std::string message = event["message"].is_null() ? "null" : event["message"].get<std::string>();
  char progress[32];
  std::snprintf(progress, sizeof progress, "%g", event["progress"].get<double>());
  return event["status"].get<std::string>() + "|" + message + "|" + progress + "|" +
         (event["resumable"].get<bool>() ? "true" : "false");
}

}  // namespace qdrc::test
