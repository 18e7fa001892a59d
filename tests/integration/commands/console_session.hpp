// A console session for the command tests: a temporary folder as XDG_DATA_HOME (the console's
// local data folder lies below it), the console talking over pipes, and the media the tests
// make with the system's ffmpeg.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client.hpp"
#include "support.hpp"

namespace qdrc::test {

inline constexpr std::string_view kAppFolder = "com.brackenmoor.quillbrookdrc";

class ConsoleSession {
 public:
  // `data_home` empty: a folder of the session's own.
  explicit ConsoleSession(std::vector<std::string> launcher = {},
                          std::filesystem::path data_home = {}) {
    data_home_ = data_home.empty() ? dir_ / "data" : data_home;
    std::filesystem::create_directories(data_home_);
    ConsoleOptions options;
    options.data_home = data_home_;
    options.launcher = std::move(launcher);
    console_ = std::make_unique<ConsoleClient>(options);
    EXPECT_TRUE(console_->started());
  }

  ConsoleClient& console() { return *console_; }
  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& data_home() const { return data_home_; }
  std::filesystem::path app_data() const { return data_home_ / std::string(kAppFolder); }

  nlohmann::json ok(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    ConsoleReply reply = console_->call(cmd, args);
    EXPECT_TRUE(reply.ok) << cmd << " " << args.dump() << ": " << reply.value.dump();
    return reply.value;
  }

  std::string err(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    ConsoleReply reply = console_->call(cmd, args);
    EXPECT_FALSE(reply.ok) << cmd << " " << args.dump() << ": " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // The first event of the job whose payload satisfies `match`.
  nlohmann::json wait_job_event(const std::string& job_id,
                                const std::function<bool(const nlohmann::json&)>& match,
                                std::chrono::milliseconds timeout = std::chrono::minutes(3)) {
    auto event = console_->wait_event(
        [&](const nlohmann::json& payload) {
          return payload.value("job_id", "") == job_id && match(payload);
        },
        timeout);
    EXPECT_TRUE(event.has_value()) << "no matching event for job " << job_id;
    return event.value_or(nlohmann::json());
  }

  nlohmann::json wait_status(const std::string& job_id, const std::string& status) {
    return wait_job_event(job_id, [&](const nlohmann::json& p) { return p["status"] == status; });
  }

  // The events of one job, in arrival order.
  std::vector<nlohmann::json> job_events(const std::string& job_id) const {
    std::vector<nlohmann::json> out;
    for (auto& payload : console_->events()) {
      if (payload.value("job_id", "") == job_id) out.push_back(payload);
    }
    return out;
  }

  // Closes the console's input and expects a clean exit.
  void finish() {
    EXPECT_EQ(console_->close_and_wait(), 0);
    EXPECT_TRUE(console_->malformed_lines().empty())
        << "first malformed line: " << console_->malformed_lines().front();
  }

 private:
  TempDir dir_;
  std::filesystem::path data_home_;
  std::unique_ptr<ConsoleClient> console_;
};

// Media for the tests, made directly with the system's ffmpeg.

// Audio only: a tone of `seconds` in FLAC (Matroska audio).
inline bool make_tone(const std::filesystem::path& file, double seconds, int channels = 2) {
  return make_media({"-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
                     "-ac", std::to_string(channels), "-c:a", "flac", file.string()});
}

// A small video with a stereo AAC track (MP4).
inline bool make_video_with_audio(const std::filesystem::path& file, double seconds) {
  std::string d = std::to_string(seconds);
  return make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + d, "-f",
                     "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=" + d, "-ac",
                     "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
                     file.string()});
}

// A video without audio.
inline bool make_silent_video(const std::filesystem::path& file) {
  return make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v",
                     "libx264", "-preset", "ultrafast", file.string()});
}

// Audio whose level changes every 10 seconds (quiet and loud stretches), for the analysis.
inline bool make_varying_audio(const std::filesystem::path& file, double seconds) {
  return make_media(
      {"-f", "lavfi", "-i",
       "aevalsrc=(0.02+0.6*mod(floor(t/10)\\,2))*sin(2*PI*440*t)+0.05*sin(2*PI*1500*t):s=48000:d=" +
           std::to_string(seconds),
       "-ac", "2", "-c:a", "flac", file.string()});
}

}  // namespace qdrc::test
