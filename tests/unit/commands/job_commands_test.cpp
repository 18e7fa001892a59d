// The queue, intake, control and edit commands on queued jobs, driven through the dispatcher
// as the page drives them. Nothing here processes a job, so no media tool runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "command_harness.hpp"
#include "support.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;

// Builds the keyed form of a request and leaves out every optional key, so the defaults apply and
// the output is placed beside the input. No test here creates the input file itself: queueing
// accepts a path whose folder exists even when the file does not.
json request(const std::filesystem::path& input, std::string preset = "balanced") {
  return {{"input_path", input.string()}, {"preset", std::move(preset)}};
}

// Queues one job and hands back its id for the later commands. EXPECT_EQ does not stop the test,
// but at() throws on an empty answer, so a failed enqueue cannot go on with a made-up id.
std::string enqueue_one(CommandHarness& harness, const std::filesystem::path& input) {
  auto created = harness.ok("enqueue_jobs", {{"requests", json::array({request(input)})}});
  EXPECT_EQ(created.size(), 1u);
  return created.at(0).at("job_id").get<std::string>();
}

TEST(EnqueueJobs, CreatesPendingRecordsAsSentWithoutEvents) {
  TempDir dir;
  CommandHarness harness(dir.path());
  // One batch mixes the accepted shapes: an object with every setting, a positional array, and an
  // object whose optional folder is null. The answer is read by index below, so its records must
  // come in the order of the requests.
  json requests = json::array({
      {{"input_path", (dir / "Film.mp4").string()},
       {"preset", "Loud"},
       {"dialogue_boost", 250},
       {"boost_offset", -90},
       {"listening_mode", "Stereo"},
       {"audio_stream_index", 2},
       {"unknown_key", "ignored"}},
      json::array({"  " + (dir / "Film").string() + " \t", "gentle", nullptr}),
      {{"input_path", (dir / "Other.mp4").string()}, {"preset", "gentle"}, {"output_dir", nullptr}},
  });
  auto created = harness.ok("enqueue_jobs", {{"requests", requests}});
  ASSERT_EQ(created.size(), 3u);

  const json& first = created[0];
  // FullMatch anchors both ends, so extra text around the id fails. The fixed 4 and the [89ab] are
  // the version and variant digits of a random UUID, and only lower-case hex is accepted.
  EXPECT_TRUE(RE2::FullMatch(first["job_id"].get<std::string>(),
                             "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << first["job_id"];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // Queueing stores the numbers and the preset's spelling as sent: -90 stays -90 here, while
  // update_job_boost_offset would bound it to -50.
  json expected = {{"input_path", (dir / "Film.mp4").string()},
                   {"output_path", (dir / "Film.quillbrook-drc.mp4").string()},
                   {"preset", "Loud"},
                   {"status", "pending"},
                   {"progress", 0.0},
                   {"message", "Queued with Loud preset"},
                   {"error", nullptr},
                   {"boost_offset", -90},
                   {"dialogue_boost", 250},
                   {"listening_mode", "Stereo"},
                   {"audio_stream_index", 2},
                   {"resumable", false}};
  // Walks the expected keys, not the record's, so a field added to the record later does not break
  // this test.
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    EXPECT_EQ(first[it.key()], it.value()) << it.key();
  }

  // The positional request shows the defaults (50, 0, surround, no stream) and the path handling:
  // the blanks and the tab around the path are trimmed, and a name without an extension gets .mkv,
  // where Film.mp4 above kept .mp4.
  const json& second = created[1];
  EXPECT_EQ(second["input_path"], (dir / "Film").string());
  EXPECT_EQ(second["output_path"], (dir / "Film.quillbrook-drc.mkv").string());
  EXPECT_EQ(second["dialogue_boost"], 50);
  EXPECT_EQ(second["boost_offset"], 0);
  EXPECT_EQ(second["listening_mode"], "surround");
  EXPECT_EQ(second["audio_stream_index"], nullptr);

  // A null output folder is no folder: the output lies beside the input.
  EXPECT_NE(created[2]["job_id"], first["job_id"]);
  EXPECT_EQ(created[2]["output_path"], (dir / "Other.quillbrook-drc.mp4").string());

  // The answer to enqueue_jobs already holds the full records in queue order, equal to what
  // list_jobs gives, and no event repeats them.
  EXPECT_EQ(harness.ok("list_jobs"), created);
  EXPECT_TRUE(harness.app().events().empty());
}

TEST(EnqueueJobs, ARelativeInputIsJoinedToTheWorkingDirectory) {
  CommandHarness harness;
  auto created = harness.ok("enqueue_jobs", {{"requests", json::array({request("Film.mkv")})}});
  auto cwd = std::filesystem::current_path();
  EXPECT_EQ(created[0]["input_path"], (cwd / "Film.mkv").string());
  EXPECT_EQ(created[0]["output_path"], (cwd / "Film.quillbrook-drc.mkv").string());
}

// A batch is not undone on failure: a.mkv is queued, the second request fails, and c.mkv is never
// reached. The caller gets only the error, so it has to call list_jobs to learn what was queued.
TEST(EnqueueJobs, TheFirstFailingRequestEndsTheBatchAndEarlierJobsStay) {
  TempDir dir;
  CommandHarness harness(dir.path());
  json missing_folder = request(dir / "b.mkv");
  missing_folder["output_dir"] = (dir / "no-such-folder").string();
  std::string text =
      harness.err("enqueue_jobs", {{"requests", json::array({request(dir / "a.mkv"), missing_folder,
                                                             request(dir / "c.mkv")})}});
  EXPECT_TRUE(text.starts_with("Path error: Path not reachable: ")) << text;

  auto jobs = harness.ok("list_jobs");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["input_path"], (dir / "a.mkv").string());
  EXPECT_TRUE(harness.app().events().empty());

  // Without an output folder the input's own folder must take the output, so a source folder that
  // does not exist gets the same text as a read-only one.
  EXPECT_EQ(harness.err("enqueue_jobs",
                        {{"requests", json::array({request(dir / "no-folder" / "x.mkv")})}}),
            "Path error: Source directory is read-only (common on NAS shares). Choose a local "
            "output folder.");
  // The parent segment is refused although the folder it leads to exists.
  EXPECT_EQ(harness.err("enqueue_jobs", {{"requests", json::array({request(dir / "..")})}}),
            "Path error: Path must not contain '..' parent segments");
  EXPECT_EQ(harness.ok("list_jobs").size(), 1u);
}

TEST(JobEdits, EachEditWritesItsFieldAndMessageAndEmitsTheRecord) {
  TempDir dir;
  CommandHarness harness(dir.path());
  std::string id = enqueue_one(harness, dir / "a.mkv");

  EXPECT_EQ(harness.ok("update_job_preset", {{"jobId", id}, {"preset", "Strong"}}), nullptr);
  EXPECT_EQ(harness.ok("update_job_audio_stream", {{"jobId", id}, {"audioStreamIndex", 3}}),
            nullptr);
  struct Bound {
    int sent;
    int stored;
  };
  // Values beyond either limit are pulled to it (70 becomes 50, -80 becomes -50), and the limits
  // themselves pass unchanged. The repeated 15 shows that an edit which changes nothing still
  // emits its event.
  const std::vector<Bound> bounds = {{70, 50}, {-80, -50}, {50, 50}, {-50, -50},
                                     {0, 0},   {15, 15},   {15, 15}};
  for (const Bound& b : bounds) {
    EXPECT_EQ(harness.ok("update_job_boost_offset", {{"jobId", id}, {"boostOffset", b.sent}}),
              nullptr);
  }

  auto events = harness.app().events();
  // One event per edit, in call order: preset, audio stream, then the seven offsets, nine in all.
  // That is why the offset at index i is found at event 2 + i below.
  ASSERT_EQ(events.size(), 2 + bounds.size());
  for (const auto& event : events) EXPECT_EQ(event.name, "job-progress");
  EXPECT_EQ(events[0].payload["preset"], "Strong");
  EXPECT_EQ(events[0].payload["message"], "Queued with Strong preset");
  EXPECT_EQ(events[1].payload["audio_stream_index"], 3);
  EXPECT_EQ(events[1].payload["message"], "Audio stream set to index 3");
  // The event of the stream edit still carries the earlier preset, because the payload is the
  // whole record and not just the changed field.
  EXPECT_EQ(events[1].payload["preset"], "Strong");
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const json& payload = events[2 + i].payload;
    EXPECT_EQ(payload["boost_offset"], bounds[i].stored);
    // The message names the stored value, not the sent one: 70 is reported as 50%.
    EXPECT_EQ(payload["message"], "Boost offset set to " + std::to_string(bounds[i].stored) + "%");
    EXPECT_EQ(payload["status"], "pending");
  }
  auto jobs = harness.ok("list_jobs");
  // The last payload equals the listed record, so a listener can replace its copy with the payload
  // without asking again.
  EXPECT_EQ(jobs[0], events.back().payload);
}

TEST(JobEdits, RefusalsChangeNothingAndEmitNothing) {
  TempDir dir;
  CommandHarness harness(dir.path());
  std::string id = enqueue_one(harness, dir / "a.mkv");
  auto before = harness.ok("list_jobs");

  // Edits check the preset name, unlike queueing, which took "Loud" in the first test. The name is
  // lowered before the check but not trimmed, so "Strong" passes and " gentle" does not, and the
  // error quotes the lowered name.
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", id}, {"preset", "loud"}}),
            "Job error: Unknown preset: loud");
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", id}, {"preset", " gentle"}}),
            "Job error: Unknown preset:  gentle");
  // The preset is checked before the job is looked up.
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", "nope"}, {"preset", "LOUD"}}),
            "Job error: Unknown preset: loud");
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", "nope"}, {"preset", "gentle"}}),
            "Job error: Job not found: nope");
  EXPECT_EQ(harness.err("update_job_audio_stream", {{"jobId", "nope"}, {"audioStreamIndex", 1}}),
            "Job error: Job not found: nope");
  EXPECT_EQ(harness.err("update_job_boost_offset", {{"jobId", "nope"}, {"boostOffset", 1}}),
            "Job error: Job not found: nope");
  // Comparing whole records also proves that a refused edit leaves the message text as it was.
  EXPECT_EQ(harness.ok("list_jobs"), before);
  EXPECT_TRUE(harness.app().events().empty());

  // A job that is no longer pending refuses every edit with its own text.
  EXPECT_EQ(harness.ok("cancel_job", {{"jobId", id}}), nullptr);
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", id}, {"preset", "gentle"}}),
            "Job error: Can only change preset on pending jobs");
  EXPECT_EQ(harness.err("update_job_audio_stream", {{"jobId", id}, {"audioStreamIndex", 1}}),
            "Job error: Can only change audio stream on pending jobs");
  EXPECT_EQ(harness.err("update_job_boost_offset", {{"jobId", id}, {"boostOffset", 1}}),
            "Job error: Can only change boost offset on pending jobs");
  // Still empty after the cancel as well: cancelling a pending job emits nothing.
  EXPECT_TRUE(harness.app().events().empty());
}

TEST(JobControl, CancelAndRemoveOfQueuedJobs) {
  TempDir dir;
  CommandHarness harness(dir.path());
  std::string id = enqueue_one(harness, dir / "a.mkv");
  std::string other = enqueue_one(harness, dir / "b.mkv");

  EXPECT_EQ(harness.ok("cancel_job", {{"jobId", id}}), nullptr);
  // Cancelling twice is accepted, and the job stays listed as cancelled until remove_job takes it
  // out.
  EXPECT_EQ(harness.ok("cancel_job", {{"jobId", id}}), nullptr);
  auto jobs = harness.ok("list_jobs");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["status"], "cancelled");
  EXPECT_EQ(jobs[0]["message"], "Cancelled by user");
  EXPECT_EQ(jobs[0]["progress"], 0.0);
  EXPECT_EQ(jobs[1]["status"], "pending");
  // The cancel flag is kept by id, apart from the job's record, which is why the unknown id below
  // can have one too.
  EXPECT_TRUE(harness.state()->job_manager->is_job_cancelled(id));

  // An id that names no job still leaves a flag, and cannot be removed.
  EXPECT_EQ(harness.ok("cancel_job", {{"jobId", "ghost"}}), nullptr);
  EXPECT_EQ(harness.err("remove_job", {{"jobId", "ghost"}}), "Job error: Job not found: ghost");
  EXPECT_TRUE(harness.state()->job_manager->is_job_cancelled("ghost"));

  EXPECT_EQ(harness.ok("remove_job", {{"jobId", id}}), nullptr);
  // A successful removal clears the flag along with the record, whereas the refused removal of
  // "ghost" left its flag standing.
  EXPECT_FALSE(harness.state()->job_manager->is_job_cancelled(id));
  EXPECT_EQ(harness.err("remove_job", {{"jobId", id}}), "Job error: Job not found: " + id);
  // A pending job can be removed directly, without being cancelled first.
  EXPECT_EQ(harness.ok("remove_job", {{"jobId", other}}), nullptr);
  EXPECT_EQ(harness.ok("list_jobs"), json::array());
  EXPECT_TRUE(harness.app().events().empty());
}

TEST(QueueControl, PauseAndResumeSetTheFlag) {
  CommandHarness harness;
  const JobManager& manager = *harness.state()->job_manager;
  EXPECT_EQ(harness.ok("resume_queue"), nullptr);
  EXPECT_FALSE(manager.paused());
  EXPECT_EQ(harness.ok("pause_queue"), nullptr);
  // Pausing is a flag and not a count: after two pauses a single resume is enough. The unknown
  // argument is ignored.
  EXPECT_EQ(harness.ok("pause_queue", {{"extra", true}}), nullptr);
  EXPECT_TRUE(manager.paused());
  EXPECT_EQ(harness.ok("resume_queue"), nullptr);
  EXPECT_FALSE(manager.paused());
}

// All three commands need the folder before anything else, so the empty queue and the unknown job
// "j" do not show in the errors.
TEST(QueueControl, StartQueueNeedsTheLocalDataFolder) {
  CommandHarness harness(std::nullopt);
  json options = {{"default_preset", "balanced"}};
  EXPECT_EQ(harness.err("start_queue", {{"options", options}}), "Path error: unknown path");
  EXPECT_EQ(harness.err("list_resumable_jobs"), "Path error: unknown path");
  EXPECT_EQ(harness.err("resume_job", {{"jobId", "j"}, {"options", options}}),
            "Path error: unknown path");
}

TEST(QueueControl, StartQueueWithNothingPendingAnswersNull) {
  TempDir dir;
  CommandHarness harness(dir.path());
  // The options come in positional form. With no job to run, the unknown default preset is not
  // refused.
  json options = json::array({"no-such-preset", 50, "surround", nullptr});
  EXPECT_EQ(harness.ok("start_queue", {{"options", options}}), nullptr);
  // The second call must answer like the first: a start that found nothing to do does not block
  // the next one.
  EXPECT_EQ(harness.ok("start_queue", {{"options", options}}), nullptr);
  EXPECT_EQ(harness.ok("list_jobs"), json::array());
}

// With a data folder present but no saved state, listing gives an empty array, while resuming one
// job is an error that names its id.
TEST(ResumableJobs, NoStateFolderListsNothingAndResumeFindsNoState) {
  TempDir dir;
  CommandHarness harness(dir.path());
  EXPECT_EQ(harness.ok("list_resumable_jobs"), json::array());
  EXPECT_EQ(harness.err("resume_job", {{"jobId", "0b8e7e9c-0000-4000-8000-000000000000"},
                                       {"options", {{"default_preset", "gentle"}}}}),
            "Job error: No resumable state for job 0b8e7e9c-0000-4000-8000-000000000000");
}

// The text is cut at the first newline, and a carriage return is dropped only right before that
// newline, so "no newline\r" keeps its own. An empty first line gives an empty string; only wholly
// empty output becomes "unknown".
TEST(FfmpegVersion, FirstLineOfTheOutput) {
  EXPECT_EQ(commands::first_version_line("ffmpeg version 5.1\nbuilt with gcc"),
            "ffmpeg version 5.1");
  EXPECT_EQ(commands::first_version_line("ffmpeg version 5.1\r\nbuilt"), "ffmpeg version 5.1");
  EXPECT_EQ(commands::first_version_line("one line only"), "one line only");
  EXPECT_EQ(commands::first_version_line("no newline\r"), "no newline\r");
  EXPECT_EQ(commands::first_version_line("\nsecond"), "");
  EXPECT_EQ(commands::first_version_line(""), "unknown");
}

TEST(FfmpegVersion, AnswersFromTheSidecarOrItsError) {
  TempDir tools;
  {
    // The doubled backslashes leave \r\n for the shell's printf, so the tool really prints a
    // carriage return and the trimming is tested through a process. Each block builds a new
    // harness after the tool is rewritten.
    write_fake_tool(tools.path(), "ffmpeg", "printf 'fake ffmpeg 1.0\\r\\nconfiguration\\n'");
    CommandHarness harness(std::nullopt, true, tools.path());
    EXPECT_EQ(harness.ok("get_ffmpeg_version"), "fake ffmpeg 1.0");
  }
  {
    // A tool that succeeds but prints nothing is not an error.
    write_fake_tool(tools.path(), "ffmpeg", "exit 0");
    CommandHarness harness(std::nullopt, true, tools.path());
    EXPECT_EQ(harness.ok("get_ffmpeg_version"), "unknown");
  }
  {
    // With no ffmpeg in the folder the command fails; only the start of the text is compared,
    // leaving the detail after it open.
    TempDir empty;
    CommandHarness harness(std::nullopt, true, empty.path());
    EXPECT_TRUE(harness.err("get_ffmpeg_version")
                    .starts_with("FFmpeg error: Failed to load sidecar ffmpeg: "));
  }
}

}  // namespace
}  // namespace qdrc::test
