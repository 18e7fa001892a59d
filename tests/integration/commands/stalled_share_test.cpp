// The command layer with a network share that stops answering (the stalling FUSE share): a
// tool stuck on it, killed, must not hold the queue or the previews; a metadata query stuck on
// it must not hold the jobs lock or every worker.
#include <string>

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
  EXPECT_THAT(alone_answer->value.dump(), HasSubstr("did not finish within 10 seconds"));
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

}  // namespace
}  // namespace qdrc::test
