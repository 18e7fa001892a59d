// The file calls' notices when the reactor cannot take them (its epoll_ctl fails, as under
// memory pressure or at the watch limit; a preloaded library makes it fail for every notice): the
// calls still answer what they found, and nothing is answered "Operation canceled" that nobody
// cancelled.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;

std::vector<std::string> refusing_launcher() {
  // A sanitizer build would otherwise refuse a library loaded before its runtime.
  return {"env", std::string("LD_PRELOAD=") + QDRC_REFUSE_NOTICE_LIB,
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST(FileCallNotice, CallsAnswerWhatTheyFoundWhenTheReactorRefusesTheirNotice) {
  ConsoleSession session(refusing_launcher());
  const auto film = session.dir() / "Tone.mka";
  ASSERT_TRUE(make_tone(film, 1));

  struct Case {
    std::string cmd;
    std::string check;  // what the answer must hold
  };
  const std::vector<Case> cases = {{"validate_path_command", film.string()},
                                   {"probe_media_command", "duration"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    ConsoleReply reply = session.console().call(c.cmd, {{"path", film.string()}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_NE(reply.value.dump().find(c.check), std::string::npos) << reply.value.dump();
  }

  // A job's file calls (the output folder's sweep, the move to the output's name) too.
  json created = session.ok(
      "enqueue_jobs",
      {{"requests", json::array({{{"input_path", film.string()}, {"preset", "balanced"}}})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", {{"default_preset", "balanced"}}}}), nullptr);
  json done = session.wait_job_event(
      id, [](const json& p) { return p["status"] == "completed" || p["status"] == "failed"; });
  EXPECT_EQ(done["status"], "completed") << done.dump();
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
