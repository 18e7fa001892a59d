// The life of a queue driven only by commands, on generated media: intake, pause, start,
// progress events, edits and their refusals, cancel of a pending and of a running job,
// removal, and the resumption of a job interrupted by the program's exit.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A tone long enough that its loudness pass and encode each take seconds, so a command sent
// on the first progress event of a pass arrives while that pass runs.
constexpr double kLongSeconds = 120;

json enqueue_request(const fs::path& input, const std::string& preset = "balanced") {
  return {{"input_path", input.string()}, {"preset", preset}};
}

json options() {
  return {{"default_preset", "balanced"}};
}

// Progress within 0..100 and never moving back, statuses in the order of a job's life.
void expect_orderly_events(const std::vector<json>& events) {
  double last = 0;
  for (const json& event : events) {
    double progress = event["progress"].get<double>();
    EXPECT_GE(progress, last) << event.dump();
    EXPECT_LE(progress, 100.0) << event.dump();
    last = progress;
  }
}

TEST(QueueLife, FromIntakeToCompletedCancelledAndRemoved) {
  ConsoleSession session;
  const fs::path video = session.dir() / "Clip One.mp4";
  const fs::path tone = session.dir() / "tone.mka";
  const fs::path long_tone = session.dir() / "long.mka";
  ASSERT_TRUE(make_video_with_audio(video, 2));
  ASSERT_TRUE(make_tone(tone, 2));
  ASSERT_TRUE(make_tone(long_tone, kLongSeconds));

  // The page checks each path, then queues the batch; the queue is held before it starts.
  for (const fs::path& file : {video, tone, long_tone}) {
    json checked = session.ok("validate_path_command", {{"path", file.string()}});
    EXPECT_EQ(checked["reachable"], true);
  }
  EXPECT_EQ(session.ok("pause_queue"), nullptr);
  json created =
      session.ok("enqueue_jobs",
                 {{"requests", json::array({enqueue_request(video), enqueue_request(tone, "gentle"),
                                            enqueue_request(long_tone, "strong")})}});
  ASSERT_EQ(created.size(), 3u);
  const std::string video_id = created[0]["job_id"];
  const std::string tone_id = created[1]["job_id"];
  const std::string long_id = created[2]["job_id"];
  EXPECT_EQ(created[0]["output_path"], (session.dir() / "Clip One.quillbrook-drc.mp4").string());

  // The tone job is cancelled before the queue runs, then edited: refused.
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", tone_id}}), nullptr);
  EXPECT_EQ(session.err("update_job_preset", {{"jobId", tone_id}, {"preset", "strong"}}),
            "Job error: Can only change preset on pending jobs");
  // The video job is edited while pending: the change is announced.
  EXPECT_EQ(session.ok("update_job_boost_offset", {{"jobId", video_id}, {"boostOffset", 20}}),
            nullptr);
  json edited = session.wait_job_event(
      video_id, [](const json& p) { return p["message"] == "Boost offset set to 20%"; });
  EXPECT_EQ(edited["boost_offset"], 20);

  // A paused queue claims the runner but starts no job.
  EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
  EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
  json listed = session.ok("list_jobs");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["status"], "pending");
  EXPECT_EQ(listed[1]["status"], "cancelled");
  EXPECT_EQ(listed[2]["status"], "pending");

  EXPECT_EQ(session.ok("resume_queue"), nullptr);
  json done = session.wait_status(video_id, "completed");
  EXPECT_EQ(done["progress"], 100.0);
  EXPECT_TRUE(fs::exists(session.dir() / "Clip One.quillbrook-drc.mp4"));

  // The long job runs next: while it is active it can be neither removed nor edited.
  json running = session.wait_job_event(long_id, [](const json& p) {
    return p["status"] == "processing" && p["progress"].get<double>() > 0;
  });
  EXPECT_LT(running["progress"].get<double>(), 45.0);
  EXPECT_EQ(session.err("remove_job", {{"jobId", long_id}}),
            "Job error: Cannot remove an active job \u2014 cancel it first");
  EXPECT_EQ(session.err("update_job_audio_stream", {{"jobId", long_id}, {"audioStreamIndex", 0}}),
            "Job error: Can only change audio stream on pending jobs");
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", long_id}}), nullptr);
  listed = session.ok("list_jobs");
  EXPECT_EQ(listed[2]["status"], "cancelled");
  EXPECT_EQ(listed[2]["message"], "Cancelled by user");

  // The cancelled tone job was skipped; the killed run left no output.
  EXPECT_FALSE(fs::exists(session.dir() / "tone.quillbrook-drc.mka"));
  EXPECT_FALSE(fs::exists(session.dir() / "long.quillbrook-drc.mka"));
  for (const json& event : session.job_events(tone_id)) EXPECT_NE(event["status"], "probing");

  // The finished output is a media file with its audio.
  json probed = session.ok("probe_media_command",
                           {{"path", (session.dir() / "Clip One.quillbrook-drc.mp4").string()}});
  EXPECT_FALSE(probed["audio_streams"].empty());
  EXPECT_FALSE(probed["video"].is_null());

  auto video_events = session.job_events(video_id);
  expect_orderly_events(video_events);
  std::vector<std::string> statuses;
  for (const json& event : video_events) {
    if (statuses.empty() || statuses.back() != event["status"]) statuses.push_back(event["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "probing", "processing", "completed"}));

  for (const std::string& id : {video_id, tone_id, long_id}) {
    EXPECT_EQ(session.ok("remove_job", {{"jobId", id}}), nullptr);
  }
  EXPECT_EQ(session.ok("list_jobs"), json::array());
  EXPECT_EQ(session.err("remove_job", {{"jobId", long_id}}),
            "Job error: Job not found: " + long_id);
  session.finish();
}

TEST(QueueLife, AFailedJobCarriesItsErrorText) {
  ConsoleSession session;
  const fs::path silent = session.dir() / "silent.mp4";
  ASSERT_TRUE(make_silent_video(silent));
  json created = session.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(silent)})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
  json failed = session.wait_status(id, "failed");
  EXPECT_EQ(failed["message"], "Failed");
  EXPECT_EQ(failed["error"], "Media probe failed: No audio stream found");
  session.finish();
}

TEST(QueueLife, AJobInterruptedByTheExitIsResumedInTheNextSession) {
  TempDir media;
  const fs::path input = media / "Feature.mka";
  const fs::path output = media / "Feature.quillbrook-drc.mka";
  ASSERT_TRUE(make_tone(input, kLongSeconds));
  const fs::path data_home = media / "data";
  std::string id;
  {
    ConsoleSession first({}, data_home);
    json created = first.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(input)})}});
    id = created[0]["job_id"];
    EXPECT_EQ(first.ok("start_queue", {{"options", options()}}), nullptr);
    // The encode has begun: the loudness values are on disk.
    first.wait_job_event(id, [](const json& p) { return p["progress"].get<double>() > 45; });
    json resumable = first.ok("list_resumable_jobs");
    ASSERT_EQ(resumable.size(), 1u);
    EXPECT_EQ(resumable[0], json({{"job_id", id},
                                  {"input_path", input.string()},
                                  {"output_path", output.string()},
                                  {"preset", "balanced"}}));
    // Closing ends the session at once, encode or not.
    first.finish();
  }
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(fs::exists(data_home / std::string(kAppFolder) / "job-state" / (id + ".json")));

  ConsoleSession second({}, data_home);
  EXPECT_EQ(second.ok("list_jobs"), json::array());
  json resumable = second.ok("list_resumable_jobs");
  ASSERT_EQ(resumable.size(), 1u);
  EXPECT_EQ(resumable[0]["job_id"], id);

  EXPECT_EQ(second.ok("resume_job", {{"jobId", id}, {"options", options()}}), nullptr);
  auto events = second.job_events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["status"], "pending");
  EXPECT_EQ(events.front()["progress"], 45.0);
  EXPECT_EQ(events.front()["message"], "Resuming after loudnorm pass 1\u2026");
  EXPECT_EQ(events.front()["resumable"], true);
  EXPECT_EQ(events.back()["status"], "completed");
  // After the announcement the run stays at its stage and percent: it checks the file again
  // as "processing" at 45, then encodes from 45 on.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1]["status"], "processing");
  for (const json& e : events) EXPECT_GE(e["progress"].get<double>(), 45.0) << e.dump();
  expect_orderly_events(std::vector<json>(events.begin() + 1, events.end()));
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(second.ok("list_resumable_jobs"), json::array());
  EXPECT_EQ(second.err("resume_job", {{"jobId", id}, {"options", options()}}),
            "Job error: No resumable state for job " + id);
  second.finish();
}

}  // namespace
}  // namespace qdrc::test
