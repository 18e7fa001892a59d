// The command layer with a network share that stops answering (the stalling FUSE share): a
// tool stuck on it, killed, must not hold the queue or the previews; a metadata query stuck on
// it must not hold the jobs lock or every worker.
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"
#include "stalling_share.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

#define SKIP_WITHOUT_SHARE(share) \
  if (!(share).mounted()) GTEST_SKIP() << (share).skip_reason()

json queue_options() {
  return {{"default_preset", "balanced"}};
}

// More calls than the console has pool workers, so that calls held on workers would hold them
// all.
int more_than_the_workers() {
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 4;
}

// Waits for the answers of `ids` (the share answers again by now).
void expect_answered(ConsoleSession& session, const std::vector<long>& ids) {
  for (long id : ids) EXPECT_TRUE(session.console().wait(id).has_value()) << "call " << id;
}

// Calls of the program that must answer while the share holds its own calls. Stops at the first
// that does not: the rest would wait just as long.
void expect_local_calls_answer(ConsoleSession& session, const fs::path& local) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"list_jobs", json::object()},
      {"validate_path_command", {{"path", local.string()}}},
      {"probe_media_command", {{"path", local.string()}}},
      {"get_ffmpeg_version", json::object()}};
  for (const auto& [cmd, args] : calls) {
    ConsoleReply reply = session.console().call(cmd, args);
    ASSERT_TRUE(reply.ok) << cmd << ": " << reply.value.dump();
  }
}

TEST(StalledShare, CancellingAJobStuckOnTheShareLetsTheNextLocalJobComplete) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ASSERT_TRUE(make_tone(share.backing() / "Remote.mka", 60));
  ConsoleSession session;
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 3));
  json created = session.ok(
      "enqueue_jobs",
      {{"requests", json::array({{{"input_path", (share.mount() / "Remote.mka").string()},
                                  {"preset", "balanced"},
                                  {"output_dir", session.dir().path().string()}},
                                 {{"input_path", local.string()}, {"preset", "balanced"}}})}});
  const std::string remote_id = created[0]["job_id"];
  const std::string local_id = created[1]["job_id"];

  // The loudness pass's reads go unanswered: its ffmpeg waits in the kernel.
  share.hold("-filter_complex");
  EXPECT_EQ(session.ok("start_queue", {{"options", queue_options()}}), nullptr);
  ASSERT_TRUE(share.wait_held("read"));
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", remote_id}}), nullptr);

  // Killed, that ffmpeg cannot end while the share is silent; the queue goes on without it.
  EXPECT_EQ(session.wait_status(local_id, "completed")["status"], "completed");
  json listed = session.ok("list_jobs");
  EXPECT_EQ(listed[0]["status"], "cancelled");
  EXPECT_EQ(listed[1]["status"], "completed");
  // And the console's exit does not wait for it either.
  session.finish();
}

// For sessions whose runs must all end: a time limit no run reaches on a busy machine (the
// analysis of a minute read through the share takes longer than the default there); only a run
// stuck on the share, which never ends, meets it.
constexpr const char* kRoomyLimit = "QDRC_CONSOLE_QUERY_TIME_LIMIT_MS=600000";

// A preview of the file on the share while the share answers: its analysis stays in the cache of
// `data_home`, so a later preview of it goes straight to cutting clips.
void cache_the_analysis(const fs::path& data_home, const json& request) {
  ConsoleSession session({"env", kRoomyLimit}, data_home);
  session.ok("generate_previews_command", {{"request", request}});
  session.finish();
}

TEST(StalledShare, ALocalPreviewAnswersWhileAPreviewCutIsStuckOnTheShare) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ASSERT_TRUE(make_varying_audio(share.backing() / "Remote.mka", 60));
  TempDir data;
  const json remote_request = {{"path", (share.mount() / "Remote.mka").string()},
                               {"preset", "balanced"}};
  cache_the_analysis(data.path(), remote_request);

  ConsoleSession session({"env", kRoomyLimit}, data.path());
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_varying_audio(local, 60));
  share.hold("preview_");
  const long stuck =
      session.console().send("generate_previews_command", {{"request", remote_request}});
  ASSERT_TRUE(share.wait_held("read"));

  // A preview of a local file meanwhile supersedes the stuck call and answers with its clips.
  json answer = session.ok("generate_previews_command",
                           {{"request", {{"path", local.string()}, {"preset", "balanced"}}}});
  ASSERT_TRUE(answer.is_object() && answer.contains("clips")) << answer.dump();
  EXPECT_EQ(answer["clips"].size(), 4u) << answer.dump();
  auto stuck_answer = session.console().wait(stuck);
  ASSERT_TRUE(stuck_answer.has_value());
  EXPECT_FALSE(stuck_answer->ok);
  EXPECT_THAT(stuck_answer->value.dump(), HasSubstr("Preview superseded by a newer preview"));
  session.finish();
}

TEST(StalledShare, APreviewCutStuckOnTheShareMeetsTheTimeLimitOfQueries) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ASSERT_TRUE(make_varying_audio(share.backing() / "Remote.mka", 60));
  TempDir data;
  const json remote_request = {{"path", (share.mount() / "Remote.mka").string()},
                               {"preset", "balanced"}};
  cache_the_analysis(data.path(), remote_request);

  // Alone, a stuck cut meets the time limit of queries and the call answers. Nothing else of
  // this session runs long: with the analysis cached, the preview's only other run is the
  // probe of the file's header.
  ConsoleSession session({"env", "QDRC_CONSOLE_QUERY_TIME_LIMIT_MS=10000"}, data.path());
  share.hold("preview_");
  const long alone =
      session.console().send("generate_previews_command", {{"request", remote_request}});
  ASSERT_TRUE(share.wait_held("read"));
  auto alone_answer = session.console().wait(alone);
  ASSERT_TRUE(alone_answer.has_value());
  EXPECT_FALSE(alone_answer->ok);
  EXPECT_THAT(alone_answer->value.dump(), HasSubstr("made no progress for 10 seconds"));
  session.finish();
}

TEST(StalledShare, ListingAnswersWhileAnIntakeStatHangs) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ConsoleSession session;
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));
  session.ok(
      "enqueue_jobs",
      {{"requests", json::array({{{"input_path", local.string()}, {"preset", "balanced"}}})}});

  share.hold();
  const long intake = session.console().send(
      "enqueue_jobs",
      {{"requests", json::array({{{"input_path", (share.mount() / "stalled-film.mkv").string()},
                                  {"preset", "balanced"},
                                  {"output_dir", session.dir().path().string()}}})}});
  ASSERT_TRUE(share.wait_held("stat"));
  json listed = session.ok("list_jobs");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["input_path"], local.string());

  share.release();
  auto queued = session.console().wait(intake);
  ASSERT_TRUE(queued.has_value());
  EXPECT_TRUE(queued->ok) << queued->value.dump();
  session.finish();
}

TEST(StalledShare, ALocalPathCheckAnswersWhileEightChecksHangOnTheShare) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ConsoleSession session;
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));

  share.hold();
  std::vector<long> stuck;
  for (int i = 0; i < 8; ++i) {
    // A folder each: the share answers a folder's lookups one at a time.
    const fs::path folder = share.backing() / ("d" + std::to_string(i));
    fs::create_directories(folder);
    stuck.push_back(session.console().send(
        "validate_path_command",
        {{"path", (share.mount() / folder.filename() / "stalled-film.mkv").string()}}));
  }
  ASSERT_TRUE(share.wait_held("stat", 4));
  json checked = session.ok("validate_path_command", {{"path", local.string()}});
  EXPECT_EQ(checked["reachable"], true) << checked.dump();

  share.release();
  for (long id : stuck) {
    auto answer = session.console().wait(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
  }
  session.finish();
}

TEST(StalledShare, LocalCallsAnswerWhileProbesOfFilesOnTheShareHangInTheirChecks) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ConsoleSession session;
  ReleasedAtEnd released(share);
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));

  // A queue of rows from the share: the page probes each, and each probe first looks at its file.
  share.hold();
  std::vector<long> stuck;
  for (int i = 0; i < more_than_the_workers(); ++i) {
    stuck.push_back(session.console().send(
        "probe_media_command",
        {{"path", (share.mount() / ("stalled-film-" + std::to_string(i) + ".mkv")).string()}}));
  }
  ASSERT_TRUE(share.wait_held("stat"));
  expect_local_calls_answer(session, local);

  share.release();
  expect_answered(session, stuck);
  session.finish();
}

TEST(StalledShare, ChecksThroughALinkToTheShareLeaveLocalChecksAnswered) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ConsoleSession session;
  ReleasedAtEnd released(share);
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));
  // ~/Videos/nas leading to the share: the path's text is the local disk's, its files the share's.
  const fs::path link = session.dir() / "nas";
  fs::create_directory_symlink(share.mount(), link);

  share.hold();
  std::vector<long> stuck;
  for (int i = 0; i < more_than_the_workers(); ++i) {
    stuck.push_back(session.console().send(
        "validate_path_command",
        {{"path", (link / ("stalled-film-" + std::to_string(i) + ".mkv")).string()}}));
  }
  ASSERT_TRUE(share.wait_held("stat"));
  json checked = session.ok("validate_path_command", {{"path", local.string()}});
  EXPECT_EQ(checked["reachable"], true) << checked.dump();
  json queued = session.ok(
      "enqueue_jobs",
      {{"requests", json::array({{{"input_path", local.string()}, {"preset", "balanced"}}})}});
  EXPECT_EQ(queued.size(), 1u) << queued.dump();

  share.release();
  expect_answered(session, stuck);
  session.finish();
}

TEST(StalledShare, ChecksPastWhatTheShareMayHoldAreRefusedAtOnceNamingIt) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  // A desktop's soft limit of descriptors: waiting checks must not use them up.
  ConsoleSession session({"prlimit", "--nofile=1024:4096"});
  ReleasedAtEnd released(share);
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));

  share.hold();
  const std::string stalled = (share.mount() / "stalled-dropped").string();
  std::vector<long> checks;
  for (int i = 0; i < 600; ++i) {
    checks.push_back(session.console().send("validate_path_command",
                                            {{"path", stalled + "/film-" + std::to_string(i)}}));
  }
  // The last ones find the share's lane full and are refused without waiting for the share.
  auto refused = session.console().wait(checks.back());
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  EXPECT_THAT(refused->value.dump(), HasSubstr(share.mount().string())) << refused->value.dump();
  EXPECT_THAT(refused->value.dump(), HasSubstr("does not answer")) << refused->value.dump();
  json checked = session.ok("validate_path_command", {{"path", local.string()}});
  EXPECT_EQ(checked["reachable"], true) << checked.dump();

  // The checks that were taken are answered once the share answers, none cut short.
  share.release();
  int answered = 0;
  checks.pop_back();  // its answer is the refusal above
  for (long id : checks) {
    auto answer = session.console().wait(id);
    ASSERT_TRUE(answer.has_value()) << "call " << id;
    if (answer->ok) {
      ++answered;
    } else {
      EXPECT_THAT(answer->value.dump(), HasSubstr("does not answer")) << answer->value.dump();
    }
  }
  EXPECT_GT(answered, 0);
  session.finish();
}

TEST(StalledShare, ALocalProbeAnswersWhileProbesOfTheShareHangInTheirReads) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  const int remote = more_than_the_workers();
  ASSERT_TRUE(make_tone(share.backing() / "Remote-0.mka", 1));
  for (int i = 1; i < remote; ++i) {
    fs::copy_file(share.backing() / "Remote-0.mka",
                  share.backing() / ("Remote-" + std::to_string(i) + ".mka"));
  }
  // The share answers its metadata but not the probes' reads; their time limit lies far beyond
  // the test.
  ConsoleSession session({"env", "QDRC_CONSOLE_QUERY_TIME_LIMIT_MS=3600000"});
  ReleasedAtEnd released(share);
  const fs::path local = session.dir() / "Local.mka";
  ASSERT_TRUE(make_tone(local, 1));

  share.hold("show_streams");
  std::vector<long> stuck;
  for (int i = 0; i < remote; ++i) {
    stuck.push_back(session.console().send(
        "probe_media_command",
        {{"path", (share.mount() / ("Remote-" + std::to_string(i) + ".mka")).string()}}));
  }
  ASSERT_TRUE(share.wait_held("read"));
  json probed = session.ok("probe_media_command", {{"path", local.string()}});
  EXPECT_EQ(probed["path"], local.string()) << probed.dump();

  share.release();
  expect_answered(session, stuck);
  session.finish();
}

TEST(StalledShare, AProbeOfAFileWhoseEarlierProbeIsStillStuckFailsAtOnceWithItsReason) {
  StallingShare share;
  SKIP_WITHOUT_SHARE(share);
  ASSERT_TRUE(make_tone(share.backing() / "Remote.mka", 1));
  ConsoleSession session({"env", "QDRC_CONSOLE_QUERY_TIME_LIMIT_MS=3000"});
  ReleasedAtEnd released(share);
  const std::string remote = (share.mount() / "Remote.mka").string();

  share.hold("show_streams");
  // The first probe's ffprobe waits in the kernel; stopped, it cannot end while the share is
  // silent.
  std::string first = session.err("probe_media_command", {{"path", remote}});
  const int held_first = share.held("read");
  ASSERT_GE(held_first, 1) << first;
  // Asked again (the row is drawn again), the probe does not start another ffprobe to pile up
  // beside the first.
  std::string again = session.err("probe_media_command", {{"path", remote}});
  EXPECT_THAT(again, HasSubstr("still stuck"));
  EXPECT_THAT(again, HasSubstr(first.substr(first.find(": ") + 2)));
  EXPECT_EQ(share.held("read"), held_first);

  // Once the share answers and the stuck ffprobe has ended, the file is probed again.
  share.release();
  ASSERT_TRUE(eventually(
      [&] {
        ConsoleReply reply = session.console().call("probe_media_command", {{"path", remote}});
        return reply.ok;
      },
      std::chrono::minutes(2)));
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
