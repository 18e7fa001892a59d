// The queue control operations on the job state: enqueue, edits, cancel, remove, pause.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffmpeg/runner.hpp"
#include "jobs/control.hpp"
#include "jobs_test_support.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

class ControlTest : public ::testing::Test {
 protected:
  // Fields not set here keep the defaults of EnqueueRequest, so a test sets just what it is about.
  EnqueueRequest request(std::string input, std::string preset = "balanced") {
    EnqueueRequest r;
    r.input_path = std::move(input);
    r.preset = std::move(preset);
    return r;
  }
  // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After a
  // failed enqueue the test goes on with an empty record.
  JobRecord enqueue_one(EnqueueRequest r) {
    auto created = enqueue_jobs(*manager, {std::move(r)});
    EXPECT_TRUE(created.ok()) << app_error_message(created.error());
    return created.ok() ? created->front() : JobRecord{};
  }
  // Without an event, as a run or a cancel would leave the record.
  void set_status(const std::string& id, JobStatus status) {
    // A failing ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(manager->update_job_quietly(id, [status](JobRecord& r) { r.status = status; }));
  }
  // Gives a copy, so a test must call it again after each change. An unknown id gives a default
  // record instead of a failure.
  JobRecord record(const std::string& id) { return manager->find_job(id).value_or(JobRecord{}); }

  // The order of these members matters: app and runner are built from dir.path(), and runner also
  // takes app. Members are destroyed in reverse, so the folder outlives the fixture's own handles
  // to both.
  test::TempDir dir;
  JobManagerPtr manager = new_job_manager();
  std::shared_ptr<test::RecordingAppHandle> app =
      std::make_shared<test::RecordingAppHandle>(dir.path());
  FfmpegRunnerPtr runner = new_ffmpeg_runner(app, dir.path());
};

// Accepts the 36-character form with hyphens at 8, 13, 18 and 23 and lower-case hex digits
// elsewhere. Index 14 holds the version digit, and index 19 the variant, which must be 8, 9, a or
// b.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    // One comparison catches both mistakes: a hyphen missing from its place and a hyphen where a
    // digit belongs.
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(NewJobId, IsAVersion4UuidInLowerCase) {
  auto a = new_job_id();
  auto b = new_job_id();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(is_uuid_v4(*a)) << *a;
  EXPECT_NE(*a, *b);
}

TEST_F(ControlTest, EnqueueMakesPendingRecordsInRequestOrder) {
  // The spaces around the path must be gone from the stored input path, while the upper-case
  // extension and the spelling of the preset stay as given.
  EnqueueRequest first = request("  " + (dir / "Film.Part1.MP4").string() + " ", "Loud");
  first.dialogue_boost = 250;
  first.boost_offset = -90;
  first.listening_mode = "Stereo";
  first.audio_stream_index = 2;
  EnqueueRequest second = request((dir / "clip").string());
  // The output folder has to exist before the enqueue, since one that cannot be reached is
  // refused.
  fs::create_directories(dir / "out");
  second.output_dir = (dir / "out").string();

  auto created = enqueue_jobs(*manager, {first, second});
  ASSERT_TRUE(created.ok()) << app_error_message(created.error());
  ASSERT_EQ(created->size(), 2u);
  const JobRecord& a = (*created)[0];
  EXPECT_EQ(a.settings.input_path, (dir / "Film.Part1.MP4").string());
  // The suffix goes in before the last extension only, so "Film.Part1.MP4" keeps its inner dot.
  EXPECT_EQ(a.settings.output_path, (dir / "Film.Part1.quillbrook-drc.MP4").string());
  EXPECT_EQ(a.settings.preset, "Loud");
  EXPECT_EQ(a.status, JobStatus::Pending);
  EXPECT_EQ(a.progress, 0.0);
  EXPECT_EQ(a.message, std::optional<std::string>("Queued with Loud preset"));
  EXPECT_EQ(a.error, std::nullopt);
  // Enqueue stores these numbers as they come: -90 stays -90 here, whereas update_job_boost_offset
  // would limit it to -50.
  EXPECT_EQ(a.settings.dialogue_boost, 250);
  EXPECT_EQ(a.settings.boost_offset, -90);
  EXPECT_EQ(a.settings.listening_mode, "Stereo");
  EXPECT_EQ(a.settings.audio_stream_index, std::optional<std::uint64_t>(2));
  EXPECT_FALSE(a.resumable);
  // An input without an extension, here "clip", gets .mkv for its output.
  EXPECT_EQ((*created)[1].settings.output_path, (dir / "out" / "clip.quillbrook-drc.mkv").string());
  EXPECT_NE(a.job_id, (*created)[1].job_id);
  // The returned records equal the stored ones, in the same order, so a caller can use them
  // without listing the jobs again.
  EXPECT_EQ(list_jobs(*manager), *created);
  EXPECT_TRUE(app->events().empty());
}

// Requests are taken one by one and nothing is rolled back: a.mkv stays queued although the call
// as a whole fails, and c.mkv after the bad request is not added.
TEST_F(ControlTest, EnqueueStopsAtTheFirstFailingRequest) {
  EnqueueRequest bad = request((dir / "b.mkv").string());
  bad.output_dir = (dir / "no such folder").string();
  auto created = enqueue_jobs(
      *manager, {request((dir / "a.mkv").string()), bad, request((dir / "c.mkv").string())});
  ASSERT_FALSE(created.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(app_error_message(created.error()).rfind("Path error: Path not reachable: ", 0), 0u);
  auto jobs = list_jobs(*manager);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].settings.input_path, (dir / "a.mkv").string());
  EXPECT_EQ(jobs[0].status, JobStatus::Pending);
}

TEST_F(ControlTest, EnqueuePathErrors) {
  struct Case {
    EnqueueRequest request;
    std::string message;
  };
  EnqueueRequest missing_dir = request((dir / "a.mkv").string());
  missing_dir.output_dir = (dir / "nowhere").string();
  // The folder "-x" does not exist either, so the second case also shows that the leading dash is
  // reported ahead of the missing folder. The third gives no output_dir, so the output would have
  // to go beside the source.
  const Case cases[] = {
      {request("   "), "Path error: Path is empty"},
      {request((dir / "-x" / "a.mkv").string()),
       "Path error: Path component '-x' looks like a CLI option. Rename the file or folder so it "
       "does not start with '-'."},
      {request((dir / "missing" / "a.mkv").string()),
       "Path error: Source directory is read-only (common on NAS shares). Choose a local output "
       "folder."},
  };
  for (const auto& c : cases) {
    auto created = enqueue_jobs(*manager, {c.request});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(app_error_message(created.error()), c.message);
  }
  auto created = enqueue_jobs(*manager, {missing_dir});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(app_error_message(created.error()).rfind("Path error: Path not reachable: ", 0), 0u);
  EXPECT_TRUE(list_jobs(*manager).empty());
  // An empty list of requests is a success, not an error.
  EXPECT_TRUE(enqueue_jobs(*manager, {}).ok());
}

TEST_F(ControlTest, EditsOfAPendingJob) {
  JobRecord job = enqueue_one(request((dir / "a.mkv").string()));
  struct Case {
    // The edits are stored as functions and run later, in table order, on the same job. The checks
    // after the loop therefore see the result of the last edit of each setting.
    std::function<Status()> edit;
    std::string message;
  };
  const Case cases[] = {
      {[&] { return update_job_preset(*app, *manager, job.job_id, "Strong"); },
       "Queued with Strong preset"},
      {[&] { return update_job_audio_stream(*app, *manager, job.job_id, 3); },
       "Audio stream set to index 3"},
      {[&] { return update_job_boost_offset(*app, *manager, job.job_id, 70); },
       "Boost offset set to 50%"},
      {[&] { return update_job_boost_offset(*app, *manager, job.job_id, -80); },
       "Boost offset set to -50%"},
      {[&] { return update_job_boost_offset(*app, *manager, job.job_id, 15); },
       "Boost offset set to 15%"},
      {[&] { return update_job_boost_offset(*app, *manager, job.job_id, 15); },
       "Boost offset set to 15%"},
  };
  for (const auto& c : cases) {
    // Clearing first makes the count below cover this edit alone. Each edit sends exactly one
    // event, even the second 15, which changes nothing.
    app->clear();
    ASSERT_TRUE(c.edit().ok()) << c.message;
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u) << c.message;
    // The event carries the whole record as it stands after the edit, message included.
    EXPECT_EQ(events[0].payload, serialize_job_record(record(job.job_id)));
    EXPECT_EQ(record(job.job_id).message, std::optional<std::string>(c.message));
  }
  EXPECT_EQ(record(job.job_id).settings.preset, "Strong");
  EXPECT_EQ(record(job.job_id).settings.audio_stream_index, std::optional<std::uint64_t>(3));
  EXPECT_EQ(record(job.job_id).settings.boost_offset, 15);
  EXPECT_EQ(record(job.job_id).status, JobStatus::Pending);
}

TEST_F(ControlTest, EditRefusals) {
  JobRecord job = enqueue_one(request((dir / "a.mkv").string()));
  // An edit that wrongly succeeds shows up as "<ok>" in the comparison, and error() is not touched
  // on a success.
  auto text = [](const Status& s) { return s.ok() ? "<ok>" : app_error_message(s.error()); };
  // Both the id and the preset are unknown here, and the preset is the one reported, so it is
  // checked before the job is looked up.
  EXPECT_EQ(text(update_job_preset(*app, *manager, "nope", "loud")),
            "Job error: Unknown preset: loud");
  // Unlike the input path, a preset name is not trimmed: the leading space makes it unknown.
  EXPECT_EQ(text(update_job_preset(*app, *manager, job.job_id, " gentle")),
            "Job error: Unknown preset:  gentle");
  EXPECT_EQ(text(update_job_preset(*app, *manager, "nope", "gentle")),
            "Job error: Job not found: nope");
  EXPECT_EQ(text(update_job_audio_stream(*app, *manager, "nope", 1)),
            "Job error: Job not found: nope");
  EXPECT_EQ(text(update_job_boost_offset(*app, *manager, "nope", 1)),
            "Job error: Job not found: nope");
  // These are the statuses other than Pending; a finished job refuses edits just as a running one
  // does.
  for (auto status : {JobStatus::Probing, JobStatus::Processing, JobStatus::Completed,
                      JobStatus::Failed, JobStatus::Cancelled}) {
    set_status(job.job_id, status);
    EXPECT_EQ(text(update_job_preset(*app, *manager, job.job_id, "gentle")),
              "Job error: Can only change preset on pending jobs");
    EXPECT_EQ(text(update_job_audio_stream(*app, *manager, job.job_id, 1)),
              "Job error: Can only change audio stream on pending jobs");
    EXPECT_EQ(text(update_job_boost_offset(*app, *manager, job.job_id, 1)),
              "Job error: Can only change boost offset on pending jobs");
  }
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(record(job.job_id).settings.preset, "balanced");
}

TEST_F(ControlTest, CancelMarksTheRecordAndKeepsTheFlag) {
  JobRecord job = enqueue_one(request((dir / "a.mkv").string()));
  // A progress other than zero shows that a cancel keeps how far the job had come.
  ASSERT_TRUE(manager->update_job_quietly(job.job_id, [](JobRecord& r) { r.progress = 30; }));
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  JobRecord cancelled = record(job.job_id);
  EXPECT_EQ(cancelled.status, JobStatus::Cancelled);
  EXPECT_EQ(cancelled.message, std::optional<std::string>("Cancelled by user"));
  EXPECT_EQ(cancelled.progress, 30.0);
  EXPECT_TRUE(manager->is_job_cancelled(job.job_id));
  // Cancelling again is a success too, so a caller need not check the status first.
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  EXPECT_TRUE(app->events().empty());

  // A completed job's output is whole: a cancel has nothing left to stop and leaves it so.
  set_status(job.job_id, JobStatus::Completed);
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
}

// A cancel does not need a record: it succeeds and leaves the flag under the id. A remove that
// fails with "Job not found" does not clear that flag.
TEST_F(ControlTest, CancelOfAnUnknownIdLeavesAFlag) {
  ASSERT_TRUE(cancel_job(*manager, *runner, "ghost").ok());
  EXPECT_TRUE(manager->is_job_cancelled("ghost"));
  auto removed = remove_job(*manager, "ghost");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(app_error_message(removed.error()), "Job error: Job not found: ghost");
  EXPECT_TRUE(manager->is_job_cancelled("ghost"));
}

TEST_F(ControlTest, RemoveRules) {
  JobRecord job = enqueue_one(request((dir / "a.mkv").string()));
  for (auto status : {JobStatus::Probing, JobStatus::Processing}) {
    set_status(job.job_id, status);
    auto removed = remove_job(*manager, job.job_id);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(app_error_message(removed.error()),
              "Job error: Cannot remove an active job \u2014 cancel it first");
  }
  for (auto status :
       {JobStatus::Pending, JobStatus::Completed, JobStatus::Failed, JobStatus::Cancelled}) {
    JobRecord other = enqueue_one(request((dir / "b.mkv").string()));
    set_status(other.job_id, status);
    // The cancel is here for the flag it can leave, which remove_job must clear along with the
    // record. It also turns a pending job into a cancelled one, so the status under test is set
    // again afterwards.
    ASSERT_TRUE(cancel_job(*manager, *runner, other.job_id).ok());
    set_status(other.job_id, status);
    EXPECT_TRUE(remove_job(*manager, other.job_id).ok());
    EXPECT_FALSE(manager->find_job(other.job_id).has_value());
    EXPECT_FALSE(manager->is_job_cancelled(other.job_id));
    auto again = remove_job(*manager, other.job_id);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(app_error_message(again.error()), "Job error: Job not found: " + other.job_id);
  }
  EXPECT_TRUE(app->events().empty());
}

// Paused is a plain flag and not a count: one resume undoes two pauses, and repeating either call
// changes nothing.
TEST_F(ControlTest, PauseAndResumeOnlyFlipTheFlag) {
  pause_queue(*manager);
  pause_queue(*manager);
  EXPECT_TRUE(manager->paused());
  resume_queue(*manager);
  EXPECT_FALSE(manager->paused());
  resume_queue(*manager);
  EXPECT_FALSE(manager->paused());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(ControlTest, StartQueueWithoutDataFolderStartsNothing) {
  // The handle is built with no folder, which start_queue must report as an error.
  auto no_dir = std::make_shared<test::RecordingAppHandle>(std::nullopt);
  asio::thread_pool pool(2);
  auto started = start_queue(pool.get_executor(), no_dir, manager, runner, ProcessQueueOptions{});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(app_error_message(started.error()), "Path error: unknown path");
  // Waits until the pool has no work left, so the check below cannot run ahead of something still
  // being started.
  pool.join();
  EXPECT_FALSE(manager->queue_running());
}

}  // namespace
}  // namespace qdrc
