// The console as the tests and benchmarks use it: its line protocol, the shell's parsing of the
// argument text (a repeated key keeps its last value), bytes payloads and its clean exit.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;

TEST(IpcConsole, AnswersEachLineWithItsId) {
  ConsoleSession session;
  ConsoleClient& console = session.console();

  console.send_line(R"({"id":"first","cmd":"list_jobs","args":{}})");
  console.send_line(R"({"id":[1,2],"cmd":"pause_queue"})");
  console.send_line(R"({"id":7,"cmd":"Pause_queue","args":{}})");
  console.send_line("not json");
  console.send_line(R"({"id":8,"args":{}})");
  console.send_line(R"({"id":9,"cmd":"cancel_job","args":{"jobId":5,"jobId":"last-wins"}})");
  console.send_line(R"({"id":10,"cmd":"cancel_job","raw":"AAEC"})");
  console.send_line(R"({"id":11,"cmd":"resume_queue","args":{}})");
  EXPECT_EQ(console.close_and_wait(), 0);

  auto lines = console.lines();
  ASSERT_EQ(lines.size(), 8u);
  // Answers come in any order; match them by id.
  std::map<std::string, json> by_id;
  for (const std::string& line : lines) {
    json value = json::parse(line);
    ASSERT_EQ(value.size(), 2u) << line;
    by_id[value["id"].dump()] = value;
  }
  EXPECT_EQ(by_id.at(R"("first")"), json::parse(R"({"id":"first","ok":[]})"));
  EXPECT_EQ(by_id.at("[1,2]"), json::parse(R"({"id":[1,2],"ok":null})"));
  EXPECT_EQ(by_id.at("7"), json::parse(R"({"id":7,"err":"Command Pause_queue not found"})"));
  EXPECT_EQ(by_id.at("null")["err"], "request line is not a JSON object");
  EXPECT_EQ(by_id.at("8")["err"], "request line has no \"cmd\" text");
  EXPECT_EQ(by_id.at("9"), json::parse(R"({"id":9,"ok":null})"));
  EXPECT_EQ(by_id.at("10")["err"],
            "invalid args `jobId` for command `cancel_job`: command cancel_job expected a value "
            "for key jobId but the IPC call used a bytes payload");
  EXPECT_EQ(by_id.at("11"), json::parse(R"({"id":11,"ok":null})"));
}

TEST(IpcConsole, WaitsForOpenCallsBeforeExiting) {
  ConsoleSession session;
  auto media = session.dir() / "tone.mka";
  ASSERT_TRUE(make_tone(media, 2));
  ConsoleClient& console = session.console();
  long probe = console.send("probe_media_command", {{"path", media.string()}});
  long version = console.send("get_ffmpeg_version");
  EXPECT_EQ(console.close_and_wait(), 0);

  auto probed = console.wait(probe, std::chrono::seconds(0));
  ASSERT_TRUE(probed.has_value());
  EXPECT_TRUE(probed->ok) << probed->value.dump();
  EXPECT_EQ(probed->value["path"], media.string());
  auto answered = console.wait(version, std::chrono::seconds(0));
  ASSERT_TRUE(answered.has_value());
  ASSERT_TRUE(answered->ok) << answered->value.dump();
  EXPECT_TRUE(answered->value.get<std::string>().starts_with("ffmpeg version")) << answered->value;
}

std::string nested_id_line(int depth, const std::string& cmd) {
  return R"({"id":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + R"(,"cmd":")" +
         cmd + R"(","args":{}})";
}

TEST(IpcConsole, RefusesARequestNestedTooDeepAndAnswersTheRest) {
  ConsoleSession session;
  ConsoleClient& console = session.console();
  console.send_line(nested_id_line(100000, "list_jobs"));
  console.send_line(nested_id_line(128, "list_jobs"));
  // The request object and 127 arrays: 128 levels, the most a line may have.
  console.send_line(nested_id_line(127, "pause_queue"));
  EXPECT_EQ(console.close_and_wait(), 0);

  auto lines = console.lines();
  ASSERT_EQ(lines.size(), 3u);
  int refused = 0;
  for (const std::string& line : lines) {
    json value = json::parse(line);
    if (value.contains("err")) {
      ++refused;
      EXPECT_EQ(value["id"], nullptr);
      EXPECT_EQ(value["err"], "request line nests deeper than 128 levels");
    } else {
      EXPECT_EQ(value["ok"], nullptr) << line;
      EXPECT_EQ(value["id"], json::parse(std::string(127, '[') + "1" + std::string(127, ']')));
    }
  }
  EXPECT_EQ(refused, 2);
}

TEST(IpcConsole, ALineTooDeepAfterItsIdIsRefusedUnderThatId) {
  ConsoleSession session;
  ConsoleClient& console = session.console();
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  console.send_line(R"({"id":7,"cmd":"list_jobs","args":)" + deep + "}");
  console.send_line(R"({"id":{"n":[8]},"cmd":"list_jobs","args":{"a":)" + deep + "}}");
  // An id after the too-deep part is not known when the line is refused.
  console.send_line(R"({"cmd":"list_jobs","args":)" + deep + R"(,"id":9})");
  EXPECT_EQ(console.close_and_wait(), 0);

  std::vector<json> answers;
  for (const std::string& line : console.lines()) answers.push_back(json::parse(line));
  ASSERT_EQ(answers.size(), 3u);
  std::map<std::string, std::string> by_id;
  for (const json& answer : answers) by_id[answer["id"].dump()] = answer["err"];
  const std::string refusal = "request line nests deeper than 128 levels";
  EXPECT_EQ(by_id, (std::map<std::string, std::string>{
                       {"7", refusal}, {R"({"n":[8]})", refusal}, {"null", refusal}}));
}

// Lines that are not JSON for a reason found after their id: the refusal keeps the id, as for a
// line that nests too deep; a fault in the id itself, or before it, leaves the id unknown.
TEST(IpcConsole, ALineThatFailsToParseAfterItsIdIsRefusedUnderThatId) {
  ConsoleSession session;
  ConsoleClient& console = session.console();
  const std::map<std::string, std::string> lines = {
      {"1", R"({"id":1,"cmd":"list_jobs","args":{"n":1e400}})"},
      {"2", R"({"id":2,"cmd":"list_jobs","args":{"t":"\ud800"}})"},
      {"3", R"({"id":3,"cmd":"list_jobs","args":{"t":"\udc00"}})"},
      {R"("four")", R"({"id":"four","cmd":"list_jobs","args":{"n":-1e400}})"},
      {R"({"n":[5]})", R"({"id":{"n":[5]},"cmd":"list_jobs","args":{"t":"\ud800x"}})"},
      {"6", R"({"id":6,"cmd":"list_jobs","args":{"a":1)"},
      {"7", R"({"id":7,"cmd":"list_jobs"} trailing)"},
  };
  for (const auto& [id, line] : lines) console.send_line(line);
  // Unknown ids: the fault is the id, or comes before it.
  console.send_line(R"({"id":1e400,"cmd":"list_jobs","args":{}})");
  console.send_line(R"({"cmd":"list_jobs","args":{"t":"\ud800"},"id":9})");
  EXPECT_EQ(console.close_and_wait(), 0);

  std::map<std::string, int> refused;
  for (const std::string& line : console.lines()) {
    json value = json::parse(line);
    ASSERT_EQ(value.size(), 2u) << line;
    EXPECT_EQ(value["err"], "request line is not a JSON object") << line;
    ++refused[value["id"].dump()];
  }
  std::map<std::string, int> expected = {{"null", 2}};
  for (const auto& [id, line] : lines) expected[id] = 1;
  EXPECT_EQ(refused, expected);
}

}  // namespace
}  // namespace qdrc::test
