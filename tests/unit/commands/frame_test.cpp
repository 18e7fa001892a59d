// The dispatcher and the command frame: name matching, argument reading with its exact texts,
// the once-only answer. Every case is a call as the page makes it; none needs a media tool.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "command_harness.hpp"
#include "commands/commands.hpp"
#include "commands/frame.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;

// Each name is looked up with is_command_name, but list_jobs alone is dispatched. Its answer is
// the empty list because the harness has just set up its state and no job was added.
TEST(CommandMatching, EveryCommandNameStartsATask) {
  CommandHarness harness;
  // Pins the size of the command table, so adding or removing a command means changing this number
  // too.
  ASSERT_EQ(command_names().size(), 18u);
  for (std::string_view name : command_names()) {
    EXPECT_TRUE(is_command_name(name)) << name;
  }
  // Starts with the opposite of the expected result, so the check below passes only if the
  // dispatch has written to it.
  bool started = false;
  auto answer = harness.start("list_jobs", InvokePayload(json::object()), &started).get();
  EXPECT_TRUE(started);
  EXPECT_EQ(answer, ok_answer("[]"));
}

TEST(CommandMatching, NearMissesAreNotFoundWithTheNameAsSent) {
  CommandHarness harness;
  // The entry with an explicit length of 10 keeps the zero byte as its tenth character. Built from
  // the plain literal, the string would end at that byte and become the valid nine-letter name
  // list_jobs. The last entry differs from that name in its first letter alone, which carries an
  // accent.
  const std::vector<std::string> near_misses = {"List_jobs",
                                                "list_jobs ",
                                                " list_jobs",
                                                "list-jobs",
                                                "list_job",
                                                "list_jobss",
                                                "LIST_JOBS",
                                                "",
                                                "x",
                                                "plugin:dialog|open",
                                                "generate_previews_commandX",
                                                "resume_jobs",
                                                "update_job_boost_offse",
                                                std::string("list_jobs\0", 10),
                                                "ĺist_jobs"};
  for (const std::string& name : near_misses) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_command_name(name));
    // Starts true so that the refusal has to be written by the dispatch. A refused name still gets
    // an answer through the responder; without one, get() would not return normally.
    bool started = true;
    auto answer = harness.start(name, InvokePayload(json::object()), &started).get();
    EXPECT_FALSE(started);
    EXPECT_EQ(answer, err_answer("Command " + name + " not found"));
  }
}

TEST(CommandMatching, NotFoundTextOfInvalidUtf8NameStaysValidJson) {
  CommandHarness harness;
  // The byte FF cannot occur in UTF-8, so the name cannot be copied into a JSON string as it is.
  auto answer = harness.start("list\xff", InvokePayload(json::object())).get();
  EXPECT_FALSE(answer.ok);
  // The last argument turns parse exceptions off: broken JSON gives a discarded value, which fails
  // the string check below and prints the raw answer.
  auto value = json::parse(answer.json, nullptr, false);
  ASSERT_TRUE(value.is_string()) << answer.json;
  // EF BF BD is U+FFFD, the replacement character, put once in place of the one bad byte.
  EXPECT_EQ(value.get<std::string>(), "Command list\xEF\xBF\xBD not found");
}

// One call and its outcome. The loop over the cases wraps expected with ok_answer or err_answer,
// so a rejection is written here as plain text, without JSON quotes or escapes.
struct FrameCase {
  std::string command;
  json args;
  bool ok;
  std::string expected;  // ok: the answer's JSON text; err: the rejection's text
};

// Builds the outer frame of an argument error. For example, key `jobId`, command `remove_job` and
// reason "refused" give "invalid args `jobId` for command `remove_job`: refused".
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// A missing key is reported as a reason inside the same frame, so the command and the key each
// appear twice: "invalid args `jobId` for command `cancel_job`: command cancel_job missing
// required key jobId".
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

// Argument errors of every reader type, and values the readers accept (whose bodies then answer
// without touching a file or a tool).
const std::vector<FrameCase>& frame_cases() {
  // Built once, on the first call. In these braces a list of pairs that each start with a string
  // becomes a JSON object, and other lists become arrays; json::array and json::object are spelled
  // out where braces would be ambiguous or empty. Accepted arguments are shown by an error from
  // the body: job "j" does not exist, so "Job not found: j" means that both ends of the i32 range,
  // or the largest u64, 18446744073709551615, got through the reader. A floating point number is
  // refused even when whole: 5.0 is no u64 and 1e2 no i32.
  static const std::vector<FrameCase> cases = {
      // Extra keys are ignored.
      {"pause_queue", {{"jobId", 5}, {"whatever", {1, 2}}}, true, "null"},
      {"resume_queue", {{"state", "forged"}}, true, "null"},
      {"list_jobs", {{"app", 1}, {"state", nullptr}}, true, "[]"},
      // Text.
      {"cancel_job", json::object(), false, missing("jobId", "cancel_job")},
      {"cancel_job", {{"jobid", "a"}}, false, missing("jobId", "cancel_job")},
      {"cancel_job",
       {{"jobId", 5}},
       false,
       invalid("jobId", "cancel_job", "invalid type: integer `5`, expected a string")},
      {"remove_job",
       {{"jobId", nullptr}},
       false,
       invalid("jobId", "remove_job", "invalid type: null, expected a string")},
      {"remove_job",
       {{"jobId", true}},
       false,
       invalid("jobId", "remove_job", "invalid type: boolean `true`, expected a string")},
      {"remove_job",
       {{"jobId", json::array()}},
       false,
       invalid("jobId", "remove_job", "invalid type: sequence, expected a string")},
      {"remove_job",
       {{"jobId", json::object()}},
       false,
       invalid("jobId", "remove_job", "invalid type: map, expected a string")},
      {"remove_job", {{"jobId", "nope"}}, false, "Job error: Job not found: nope"},
      {"validate_path_command",
       {{"path", 1.5}},
       false,
       invalid("path", "validate_path_command",
               "invalid type: floating point `1.5`, expected a string")},
      {"validate_path_command", json::object(), false, missing("path", "validate_path_command")},
      {"validate_path_command", {{"path", "   "}}, false, "Path error: Path is empty"},
      {"probe_media_command",
       {{"path", "/films/-cut.mkv"}},
       false,
       "Path error: Path component '-cut.mkv' looks like a CLI option. Rename the file or "
       "folder so it does not start with '-'."},
      // Unsigned integer.
      {"update_job_audio_stream",
       {{"jobId", "j"}},
       false,
       missing("audioStreamIndex", "update_job_audio_stream")},
      {"update_job_audio_stream",
       {{"jobId", "j"}, {"audioStreamIndex", -1}},
       false,
       invalid("audioStreamIndex", "update_job_audio_stream",
               "invalid value: integer `-1`, expected u64")},
      {"update_job_audio_stream",
       {{"jobId", "j"}, {"audioStreamIndex", 5.0}},
       false,
       invalid("audioStreamIndex", "update_job_audio_stream",
               "invalid type: floating point `5.0`, expected u64")},
      {"update_job_audio_stream",
       {{"jobId", "j"}, {"audioStreamIndex", "3"}},
       false,
       invalid("audioStreamIndex", "update_job_audio_stream",
               "invalid type: string \"3\", expected u64")},
      {"update_job_audio_stream",
       {{"jobId", "j"}, {"audioStreamIndex", nullptr}},
       false,
       invalid("audioStreamIndex", "update_job_audio_stream", "invalid type: null, expected u64")},
      {"update_job_audio_stream",
       {{"jobId", "j"}, {"audioStreamIndex", json::number_unsigned_t{18446744073709551615u}}},
       false,
       "Job error: Job not found: j"},
      // The first failing argument decides; later ones are not read.
      {"update_job_audio_stream",
       {{"audioStreamIndex", -1}},
       false,
       missing("jobId", "update_job_audio_stream")},
      {"update_job_preset", {{"preset", 5}}, false, missing("jobId", "update_job_preset")},
      // Optional unsigned integer: absent and null read as none (the body then runs).
      {"analyze_audio_command", {{"path", ""}}, false, "Path error: Path is empty"},
      {"analyze_audio_command",
       {{"path", ""}, {"audioStreamIndex", nullptr}},
       false,
       "Path error: Path is empty"},
      {"analyze_audio_command",
       {{"path", ""}, {"audioStreamIndex", -1}},
       false,
       invalid("audioStreamIndex", "analyze_audio_command",
               "invalid value: integer `-1`, expected u64")},
      {"analyze_audio_command",
       {{"path", ""}, {"audioStreamIndex", 1.5}},
       false,
       invalid("audioStreamIndex", "analyze_audio_command",
               "invalid type: floating point `1.5`, expected u64")},
      {"analyze_audio_command",
       {{"audioStreamIndex", 1}},
       false,
       missing("path", "analyze_audio_command")},
      // 32-bit signed integer.
      {"update_job_boost_offset",
       {{"jobId", "j"}, {"boostOffset", 2147483648}},
       false,
       invalid("boostOffset", "update_job_boost_offset",
               "invalid value: integer `2147483648`, expected i32")},
      {"update_job_boost_offset",
       {{"jobId", "j"}, {"boostOffset", -2147483649}},
       false,
       invalid("boostOffset", "update_job_boost_offset",
               "invalid value: integer `-2147483649`, expected i32")},
      {"update_job_boost_offset",
       {{"jobId", "j"}, {"boostOffset", -2147483648}},
       false,
       "Job error: Job not found: j"},
      {"update_job_boost_offset",
       {{"jobId", "j"}, {"boostOffset", 2147483647}},
       false,
       "Job error: Job not found: j"},
      {"update_job_boost_offset",
       {{"jobId", "j"}, {"boostOffset", 1e2}},
       false,
       invalid("boostOffset", "update_job_boost_offset",
               "invalid type: floating point `100.0`, expected i32")},
      // ProcessQueueOptions.
      {"start_queue", json::object(), false, missing("options", "start_queue")},
      {"start_queue",
       {{"options", "balanced"}},
       false,
       invalid("options", "start_queue",
               "invalid type: string \"balanced\", expected struct ProcessQueueOptions")},
      {"start_queue",
       {{"options", nullptr}},
       false,
       invalid("options", "start_queue",
               "invalid type: null, expected struct ProcessQueueOptions")},
      {"start_queue",
       {{"options", {"balanced", 50, "surround"}}},
       false,
       invalid("options", "start_queue",
               "invalid length 3, expected struct ProcessQueueOptions with 7 elements")},
      {"start_queue",
       {{"options", json::array()}},
       false,
       invalid("options", "start_queue",
               "invalid length 0, expected struct ProcessQueueOptions with 7 elements")},
      {"start_queue",
       {{"options", {{"dialogue_boost", 50}}}},
       false,
       invalid("options", "start_queue", "missing field `default_preset`")},
      {"start_queue",
       {{"options", {"balanced", 50, "surround", nullptr, false, false, false, true}}},
       false,
       invalid("options", "start_queue", "invalid length 8, expected fewer elements in array")},
      {"resume_job", {{"jobId", "j"}}, false, missing("options", "resume_job")},
      {"resume_job",
       {{"options", {{"default_preset", "balanced"}}}},
       false,
       missing("jobId", "resume_job")},
      // The list of EnqueueRequest.
      {"enqueue_jobs", json::object(), false, missing("requests", "enqueue_jobs")},
      {"enqueue_jobs",
       {{"requests", nullptr}},
       false,
       invalid("requests", "enqueue_jobs", "invalid type: null, expected a sequence")},
      {"enqueue_jobs",
       {{"requests", json::object()}},
       false,
       invalid("requests", "enqueue_jobs", "invalid type: map, expected a sequence")},
      {"enqueue_jobs",
       {{"requests", json::array({5})}},
       false,
       invalid("requests", "enqueue_jobs",
               "invalid type: integer `5`, expected struct EnqueueRequest")},
      // One malformed item refuses the whole list before the body could queue the others.
      {"enqueue_jobs",
       {{"requests", json::array({{{"input_path", "/tmp/a.mkv"}, {"preset", "gentle"}}, 5})}},
       false,
       invalid("requests", "enqueue_jobs",
               "invalid type: integer `5`, expected struct EnqueueRequest")},
      {"enqueue_jobs",
       {{"requests", json::array({{{"input_path", "/a.mkv"}}})}},
       false,
       invalid("requests", "enqueue_jobs", "missing field `preset`")},
      {"enqueue_jobs",
       {{"requests", json::array({json::array({"/a.mkv", "balanced"})})}},
       false,
       invalid("requests", "enqueue_jobs",
               "invalid length 2, expected struct EnqueueRequest with 7 elements")},
      {"enqueue_jobs",
       {{"requests", json::array({json::array()})}},
       false,
       invalid("requests", "enqueue_jobs",
               "invalid length 0, expected struct EnqueueRequest with 7 elements")},
      {"enqueue_jobs",
       {{"requests",
         json::array(
             {{{"input_path", "/a.mkv"}, {"preset", "gentle"}, {"dialogue_boost", "high"}}})}},
       false,
       invalid("requests", "enqueue_jobs", "invalid type: string \"high\", expected i32")},
      {"enqueue_jobs", {{"requests", json::array()}}, true, "[]"},
      // GeneratePreviewsRequest.
      {"generate_previews_command", json::object(), false,
       missing("request", "generate_previews_command")},
      {"generate_previews_command",
       {{"request", 5}},
       false,
       invalid("request", "generate_previews_command",
               "invalid type: integer `5`, expected struct GeneratePreviewsRequest")},
      {"generate_previews_command",
       {{"request", json::object()}},
       false,
       invalid("request", "generate_previews_command", "missing field `path`")},
      {"generate_previews_command",
       {{"request", json::array({"/a.mkv"})}},
       false,
       invalid("request", "generate_previews_command",
               "invalid length 1, expected struct GeneratePreviewsRequest with 10 elements")},
      // The preset is checked before the path, without the job error's prefix.
      {"generate_previews_command",
       {{"request", {{"path", ""}, {"preset", "LOUD"}}}},
       false,
       "Unknown preset: loud"},
      {"generate_previews_command",
       {{"request", {{"path", " "}, {"preset", "Strong"}}}},
       false,
       "Path error: Path is empty"},
      {"generate_previews_command",
       {{"request", json::array({"", "gentle"})}},
       false,
       "Path error: Path is empty"},
  };
  // The structs may also arrive as arrays, with fields taken by position. ProcessQueueOptions has
  // 7 fields, so 3 elements are too few and 8 too many, each with its own text. For
  // GeneratePreviewsRequest one element is too short, but the path and preset together are enough
  // for the body to run and answer "Path is empty".
  return cases;
}

TEST(CommandFrame, CasesAnswerWithTheirExactTexts) {
  // One harness serves the whole table, so a job or event left behind by any case is still there
  // for the checks after the loop.
  CommandHarness harness;
  for (const FrameCase& c : frame_cases()) {
    // Adds the command and its arguments to a failure message, since all cases fail on the same
    // line.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    CommandAnswer answer = harness.call(c.command, c.args);
    // Compares the success flag and the JSON text together, so a right text on the wrong side also
    // fails.
    EXPECT_EQ(answer, c.ok ? ok_answer(c.expected) : err_answer(c.expected));
  }
  // Arguments were refused before any body ran: nothing was queued or emitted.
  EXPECT_TRUE(harness.app().events().empty());
  // Runs after all cases, so the empty list shows that none of them left a job in the queue, the
  // list with one good and one malformed request included.
  EXPECT_EQ(harness.ok("list_jobs"), json::array());
}

TEST(CommandFrame, ArgumentsThatAreNoObjectLackEveryKey) {
  CommandHarness harness;
  // Null, an array and a string have no keys to look up. The string has the same text as the
  // wanted key and still does not count as having it.
  for (const json& args : {json(nullptr), json::array({"j"}), json("jobId")}) {
    EXPECT_EQ(harness.call("cancel_job", args), err_answer(missing("jobId", "cancel_job")));
    // A command that reads no page argument accepts the same values, so the refusal comes from the
    // argument reader and not from the dispatch.
    EXPECT_EQ(harness.call("pause_queue", args), ok_answer("null"));
  }
}

TEST(CommandFrame, BytesPayloadIsRefusedForEveryPageArgument) {
  CommandHarness harness;
  // Makes a new payload for each call, because start takes its payload by value and moves it on
  // into the dispatch.
  auto raw = [] { return InvokePayload::raw_bytes("\x01\x02"); };
  // The reason names the command and the key itself, and the usual frame from invalid() goes
  // around it, as with a missing key.
  const std::string bytes_reason =
      "command cancel_job expected a value for key jobId but the IPC call used a bytes payload";
  EXPECT_EQ(harness.start("cancel_job", raw()).get(),
            err_answer(invalid("jobId", "cancel_job", bytes_reason)));
  // This command also takes an optional audioStreamIndex, but path is read first, so path is the
  // key in the answer.
  EXPECT_EQ(harness.start("analyze_audio_command", raw()).get(),
            err_answer(invalid("path", "analyze_audio_command",
                               "command analyze_audio_command expected a value for key path but "
                               "the IPC call used a bytes payload")));
  // A command without page arguments does not look at the payload.
  EXPECT_EQ(harness.start("pause_queue", raw()).get(), ok_answer("null"));
}

TEST(CommandFrame, WithoutStateEveryStateCommandIsRefused) {
  // With with_state false the harness passes a null state pointer to the dispatch, while the app
  // handle is still there.
  CommandHarness harness(std::nullopt, /*with_state=*/false);
  // The text varies with the command name alone; the backticks and the field name `state` are part
  // of the exact answer.
  auto not_managed = [](std::string_view command) {
    return "state not managed for field `state` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
  };
  EXPECT_EQ(harness.err("list_jobs"), not_managed("list_jobs"));
  // "state" is read before the page's arguments, "app" before "state".
  EXPECT_EQ(harness.err("cancel_job"), not_managed("cancel_job"));
  // A jobId of 1 would be refused as no string, so getting the state error instead shows which
  // check comes first.
  EXPECT_EQ(harness.err("update_job_preset", {{"jobId", 1}}), not_managed("update_job_preset"));
  // The one command without state still works.
  auto checked = harness.ok("validate_path_command", {{"path", "/etc/passwd"}});
  // The path is one that exists on Unix systems, so the test expects to run on such a host.
  EXPECT_EQ(checked["reachable"], true);
}

// Direct tests of the frame's parts, with bodies and readers of the test's own.

struct CountingReader {
  using value_type = int;
  // Shared, so that the count stays readable in the test after the reader has been handed over to
  // run_command.
  std::shared_ptr<std::atomic<int>> reads;
  bool refuse = false;
  ArgResult<int> read(const CommandCall&) const {
    // Counts before it may refuse, so a refused read is counted as well.
    ++*reads;
    if (refuse) return ArgRejection{"refused"};
    // A fixed value gives a known sum: two readers feeding sum_body give 7 + 7 = 14.
    return 7;
  }
};

// The returned text is used as the JSON of the answer without quoting, so the sum arrives as the
// number 14.
Task<Result<std::string>> sum_body(int a, int b) {
  co_return std::to_string(a + b);
}
// Ends with an error value instead of an exception; the frame turns it into a rejection with the
// "Job error: " prefix.
Task<Result<std::string>> failing_body(int) {
  co_return AppError::job("no such job");
}
Task<Result<std::string>> throwing_body(int) {
  throw std::runtime_error("boom");
  // Never reached, but it makes the function a coroutine. Without it the exception would leave the
  // plain call to throwing_body instead of surfacing when its task is awaited.
  co_return std::string("never");
}

// Runs one task on its own small pool and gathers the answers. The responder keeps a pointer to
// this object, so the object has to stay in place and outlive the calls it makes. It serves for a
// single run, because run joins the pool; the tests therefore make a new one for each task.
struct DirectRun {
  asio::thread_pool pool{2};
  std::vector<CommandAnswer> answers;
  std::mutex mutex;

  CommandCall make_call(std::string_view name = "test_command") {
    // No state or app is needed here, as CountingReader does not look at the call it is given.
    return CommandCall(name, InvokePayload(), nullptr, nullptr, [this](CommandAnswer answer) {
      // The answer may come from a pool thread, so the vector is changed under the lock.
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    });
  }
  // Within run, Task is the template parameter and hides the coroutine type of the same name, so
  // whatever run_command returns can be passed in.
  template <class Task>
  std::vector<CommandAnswer> run(Task task) {
    block_on(pool.get_executor(), std::move(task));
    // Waits for work still on the pool, so a second, late answer would already be in the vector
    // when it is read below without the lock.
    pool.join();
    return answers;
  }
};

TEST(CommandFrameParts, ReadsInOrderAndStopsAtTheFirstRefusal) {
  auto first = std::make_shared<std::atomic<int>>(0);
  auto second = std::make_shared<std::atomic<int>>(0);
  auto third = std::make_shared<std::atomic<int>>(0);
  {
    DirectRun run;
    auto answers = run.run(
        run_command(run.make_call(), &sum_body, CountingReader{first}, CountingReader{second}));
    // Comparing with a vector of one element checks the text and also that there was exactly one
    // answer.
    EXPECT_EQ(answers, std::vector<CommandAnswer>{ok_answer("14")});
  }
  {
    DirectRun run;
    // The refusing reader comes first here, so the third reader must not be touched and sum_body
    // gets no values.
    auto answers = run.run(run_command(run.make_call(), &sum_body, CountingReader{second, true},
                                       CountingReader{third}));
    EXPECT_EQ(answers, std::vector<CommandAnswer>{err_answer("refused")});
  }
  EXPECT_EQ(first->load(), 1);
  // Read once in the accepted run and once more when it refuses in the second run. The first
  // reader takes part in one run, and the third stays at 0 because the refusal before it ends the
  // reading.
  EXPECT_EQ(second->load(), 2);
  EXPECT_EQ(third->load(), 0);
}

TEST(CommandFrameParts, BodyErrorsAndExceptionsRejectOnce) {
  // Needed just to fill the readers' pointer; the count is not checked in this test.
  auto reads = std::make_shared<std::atomic<int>>(0);
  {
    DirectRun run;
    auto answers = run.run(run_command(run.make_call(), &failing_body, CountingReader{reads}));
    EXPECT_EQ(answers, std::vector<CommandAnswer>{err_answer("Job error: no such job")});
  }
  {
    DirectRun run;
    // The exception must end inside the frame and become a rejection. Its text joins the name
    // given by make_call, test_command, with the exception's own message, boom.
    auto answers = run.run(run_command(run.make_call(), &throwing_body, CountingReader{reads}));
    EXPECT_EQ(answers, std::vector<CommandAnswer>{
                           err_answer("Command test_command failed unexpectedly: boom")});
  }
}

TEST(CommandFrameParts, CallAnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<CommandAnswer> answers;
  // Holds answers by reference, so the vector is declared before the calls and outlives them. It
  // needs no lock, since no pool is involved and everything happens on the test's thread.
  auto responder = [&](CommandAnswer answer) { answers.push_back(std::move(answer)); };
  {
    CommandCall call("list_jobs", InvokePayload(), nullptr, nullptr, responder);
    call.resolve("[]");
    // The call is already answered, so this rejection and the second resolve are dropped and do
    // not reach the responder.
    call.reject("\"late\"");
    call.resolve("[1]");
    EXPECT_TRUE(call.answered());
  }
  // Checked after the block has closed, so an extra answer from the destructor of the already
  // answered call would show up as well.
  EXPECT_EQ(answers, std::vector<CommandAnswer>{ok_answer("[]")});
  answers.clear();
  {
    CommandCall call("list_jobs", InvokePayload(), nullptr, nullptr, responder);
    // The move hands over the duty to answer. When both objects are destroyed at the end of the
    // block, the new one sends the rejection and the moved-from one stays silent; otherwise the
    // vector would hold two answers.
    CommandCall moved(std::move(call));
  }
  EXPECT_EQ(answers,
            std::vector<CommandAnswer>{err_answer("Command list_jobs ended without an answer")});
}

}  // namespace
}  // namespace qdrc::test
