// A queue with the real tools (or wrappers around them), media made for the test, and helpers
// to drive the queue the way the page does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "generated_media.hpp"
#include "jobs/jobs.hpp"
#include "jobs_test_support.hpp"
#include "runner_children.hpp"
#include "support.hpp"

namespace qdrc::test {

namespace fs = std::filesystem;

// Stereo AAC in MP4 with a small H.264 video.
inline void make_stereo_aac_mp4(const fs::path& file, double seconds) {
  make_media(joined(joined({"-f", "lavfi", "-i", video_source(seconds), "-f", "lavfi", "-i",
                            noise_source(seconds)},
                           fast_video_codec_args()),
                    {"-c:a", "aac", "-b:a", "128k", "-ac", "2", "-shortest", file.string()}));
}

// 5.1 AC-3 in MKV with H.264 video, a SubRip subtitle stream and two chapters.
inline void make_surround_ac3_mkv(const fs::path& folder, const fs::path& file, double seconds) {
  write_file(folder / "subs.srt",
             "1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n"
             "2\n00:00:03,000 --> 00:00:04,500\nGeneral Kenobi\n\n");
  write_file(folder / "chapters.txt",
             ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=" +
                 std::to_string(static_cast<int>(seconds * 1000)) + "\ntitle=Two\n");
  make_media(joined(joined({"-f",
                            "lavfi",
                            "-i",
                            video_source(seconds),
                            "-f",
                            "lavfi",
                            "-i",
                            surround_noise_source(seconds),
                            "-i",
                            (folder / "subs.srt").string(),
                            "-f",
                            "ffmetadata",
                            "-i",
                            (folder / "chapters.txt").string(),
                            "-map",
                            "0:v",
                            "-map",
                            "1:a",
                            "-map",
                            "2:s",
                            "-map_chapters",
                            "3"},
                           fast_video_codec_args()),
                    {"-c:a", "ac3", "-b:a", "384k", "-c:s", "srt", "-shortest", file.string()}));
}

// Video, then a quiet stereo tone (stream 1), then 5.1 noise (stream 2).
inline void make_two_audio_mkv(const fs::path& file, double seconds) {
  make_media(joined(
      joined({"-f", "lavfi", "-i", video_source(seconds), "-f", "lavfi", "-i",
              "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds), "-f",
              "lavfi", "-i",
              noise_source(seconds) + ",pan=5.1|FL=c0|FR=c0|FC=c0|LFE=0.1*c0|BL=0.5*c0|BR=0.5*c0",
              "-map", "0:v", "-map", "1:a", "-map", "2:a"},
             fast_video_codec_args()),
      {"-c:a", "flac", "-ac:a:0", "2", "-shortest", file.string()}));
}

// Audio only, stereo, short: for queue behaviour where the content does not matter.
inline void make_audio_only(const fs::path& file, double seconds) {
  make_media(
      {"-f", "lavfi", "-i", noise_source(seconds), "-ac", "2", "-c:a", "flac", file.string()});
}

// The system tool the build links beside the test programs.
inline std::string real_tool(const std::string& name) {
  return (sidecar_dir() / name).string();
}

// A folder with an ffprobe that is the real one and an ffmpeg made of `ffmpeg_body` (a shell
// script body; "$REAL" names the real ffmpeg).
inline fs::path make_tool_dir(const fs::path& dir, const std::string& ffmpeg_body) {
  fs::create_directories(dir);
  write_fake_tool(dir, "ffprobe", "exec '" + real_tool("ffprobe") + "' \"$@\"");
  write_fake_tool(dir, "ffmpeg", "REAL='" + real_tool("ffmpeg") + "'\n" + ffmpeg_body);
  return dir;
}

// Reads the input at its own speed, so a run of a 6 s file lasts 6 s.
inline const char* kRealTimeFfmpeg = "exec \"$REAL\" -re \"$@\"";
// The loudness pass (the only run that asks for loudnorm's JSON summary) prints no summary.
inline const char* kPass1WithoutSummary =
    "case \"$*\" in *print_format=json*) echo 'no summary here' >&2; exit 0;; esac\n"
    "exec \"$REAL\" \"$@\"";
// Every encode of an input whose path contains "bad" fails; everything else is real.
inline const char* kBadEncodeFails =
    "case \"$*\" in *print_format=json*) exec \"$REAL\" \"$@\";; esac\n"
    "case \"$*\" in *bad*) echo 'encoder exploded' >&2; exit 1;; esac\n"
    "exec \"$REAL\" \"$@\"";

inline ProcessQueueOptions queue_options() {
  ProcessQueueOptions options;
  options.default_preset = "balanced";
  return options;
}

// Files in `folder` whose name holds ".part-" (unfinished encodes).
inline std::vector<std::string> partial_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.find(".part-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The status|message|resumable of a payload.
inline std::string stage_key(const nlohmann::json& event) {
  std::string message = event["message"].is_null() ? "null" : event["message"].get<std::string>();
  return event["status"].get<std::string>() + "|" + message + "|" +
         (event["resumable"].get<bool>() ? "true" : "false");
}

inline std::vector<std::string> stage_keys(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> out;
  for (const auto& event : stage_events(events)) out.push_back(stage_key(event));
  return out;
}

class QueueFixture : public ::testing::Test {
 protected:
  fs::path data_dir() const { return dir.path() / "data"; }
  fs::path state_file(const std::string& job_id) const {
    return job_state_path(data_dir(), job_id);
  }

  // Replaces the runner by one whose ffmpeg is `ffmpeg_body` (see make_tool_dir).
  void use_ffmpeg(const std::string& ffmpeg_body) {
    runner = new_ffmpeg_runner(app, make_tool_dir(dir.path() / "tools", ffmpeg_body));
  }

  JobRecord enqueue(const fs::path& input, std::string preset = "balanced",
                    std::optional<std::uint64_t> stream = std::nullopt,
                    std::string listening_mode = "surround") {
    EnqueueRequest request;
    request.input_path = input.string();
    request.preset = std::move(preset);
    request.audio_stream_index = stream;
    request.listening_mode = std::move(listening_mode);
    auto created = enqueue_jobs(*manager, {request});
    EXPECT_TRUE(created.ok()) << app_error_message(created.error());
    return created.ok() ? created->front() : JobRecord{};
  }

  // A second name for `input` in the same folder (a hard link): a job of its own with an output
  // of its own, since intake refuses two jobs that write one output.
  fs::path alias(const fs::path& input, const std::string& name) {
    const fs::path link = input.parent_path() / name;
    fs::create_hard_link(input, link);
    return link;
  }

  // A six-second audio job ("a.flac") run by an ffmpeg made of `ffmpeg_body`: with a real-time
  // body its runs last long enough to be caught in a stage.
  JobRecord enqueue_slow_job(const char* ffmpeg_body) {
    use_ffmpeg(ffmpeg_body);
    make_audio_only(dir / "a.flac", 6);
    return enqueue(dir / "a.flac");
  }

  JobContext context() { return JobContext{app, manager, runner, data_dir()}; }

  void start(ProcessQueueOptions options = {}) {
    options.default_preset = "balanced";
    auto started = start_queue(pool.get_executor(), app, manager, runner, options);
    ASSERT_TRUE(started.ok()) << app_error_message(started.error());
    ASSERT_TRUE(eventually([&] { return queue_running(); }));
  }

  // Runs the whole queue on the pool and waits for it.
  Status run_all(ProcessQueueOptions options = {}) {
    options.default_preset = "balanced";
    return block_on(pool.get_executor(), run_queue(context(), options));
  }

  bool queue_running() { return manager->queue_running(); }

  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return eventually([&] { return !queue_running(); }, timeout);
  }

  JobRecord record(const std::string& job_id) {
    return manager->find_job(job_id).value_or(JobRecord{});
  }

  std::size_t job_count() { return manager->job_count(); }
  bool has_job(const std::string& job_id) { return manager->find_job(job_id).has_value(); }

  bool wait_for_stage(const std::string& job_id, const std::string& key,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return app->wait_for_event(
        [&](const nlohmann::json& e) { return e["job_id"] == job_id && stage_key(e) == key; },
        timeout);
  }

  TempDir dir;
  asio::thread_pool pool{4};
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>(data_dir());
  JobManagerPtr manager = new_job_manager();
  FfmpegRunnerPtr runner = new_ffmpeg_runner(app, sidecar_dir());
};

inline const std::string kProbing = "probing|Probing media...|false";
inline const std::string kMeasuring = "processing|Measuring loudness (pass 1)...|false";
inline const std::string kMeasured = "processing|Measuring loudness (pass 1)...|true";
inline const std::string kApplying = "processing|Applying dynamic range compression...|true";
inline const std::string kApplyingPlain = "processing|Applying dynamic range compression...|false";
inline const std::string kCompleted = "completed|Completed|false";

}  // namespace qdrc::test

namespace qdrc::test {
// The loudness pass at full speed, the encode at the input's own speed.
inline const char* kRealTimeEncode =
    "case \"$*\" in *print_format=json*) exec \"$REAL\" \"$@\";; esac\n"
    "exec \"$REAL\" -re \"$@\"";
}  // namespace qdrc::test
