// The command layer against hostile conditions: a crash in the middle of an encode, inputs that
// never deliver data, odd entries in the local data folder, and calls racing each other.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

json enqueue_request(const fs::path& input) {
  return {{"input_path", input.string()}, {"preset", "balanced"}};
}

json options(bool night_mode = false) {
  return {{"default_preset", "balanced"}, {"night_mode", night_mode}};
}

std::vector<fs::path> partial_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".part-") != std::string::npos) {
      out.push_back(entry.path());
    }
  }
  return out;
}

// Processes whose command line names `text` (for example a partial file being written).
int processes_mentioning(const std::string& text) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

// The time of the last audio packet in `file`, which may be cut short: how far its writer got.
double last_packet_seconds(const fs::path& file) {
  CommandResult probed =
      run_command({"ffprobe", "-v", "quiet", "-select_streams", "a:0", "-show_entries",
                   "packet=pts_time", "-of", "csv=p=0", file.string()});
  double last = 0;
  std::istringstream lines(probed.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = std::strtod(line.c_str(), nullptr);
  }
  return last;
}

// Decoding the whole file reports no error at all.
void expect_decodes_cleanly(const fs::path& file) {
  CommandResult decoded = run_command({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i",
                                       file.string(), "-f", "null", "-"});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.err, "");
}

TEST(Crash, AKilledProgramLeavesNoToolWritingAndTheResumeIsClean) {
  TempDir media;
  const fs::path input = media / "Feature.mka";
  const fs::path output = media / "Feature.quillbrook-drc.mka";
  ASSERT_TRUE(make_tone(input, 120));
  const fs::path data_home = media / "data";
  std::string id;
  std::string partial_name;
  {
    ConsoleSession first({}, data_home);
    json created = first.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(input)})}});
    id = created[0]["job_id"];
    EXPECT_EQ(first.ok("start_queue", {{"options", options()}}), nullptr);
    first.wait_job_event(id, [](const json& p) { return p["progress"].get<double>() > 46; });
    auto partials = partial_files(media.path());
    ASSERT_EQ(partials.size(), 1u);
    partial_name = partials[0].filename().string();
    ASSERT_EQ(processes_mentioning(partial_name), 1);  // the encode is under way
    first.console().kill_now();
  }
  // The tool went down with the program: it stopped short of the end of the film, which left
  // alone it would have written.
  EXPECT_TRUE(
      eventually([&] { return processes_mentioning(partial_name) == 0; }, std::chrono::minutes(1)));
  const double written = last_packet_seconds(media / partial_name);
  EXPECT_LT(written, 110.0) << "the partial file holds " << written << " s of the 120";
  EXPECT_FALSE(fs::exists(output));

  // Resumed at once, with other switches: the stale partial goes, the output is whole.
  ConsoleSession second({}, data_home);
  EXPECT_EQ(second.ok("resume_job", {{"jobId", id}, {"options", options(true)}}), nullptr);
  EXPECT_EQ(second.job_events(id).back()["status"], "completed");
  EXPECT_TRUE(partial_files(media.path()).empty());
  ASSERT_TRUE(fs::exists(output));
  expect_decodes_cleanly(output);
  second.finish();
}

TEST(Close, ANormalCloseDuringAnEncodeLeavesNoPartialFile) {
  TempDir media;
  const fs::path input = media / "Feature.mka";
  ASSERT_TRUE(make_tone(input, 120));
  ConsoleSession session({}, media / "data");
  json created = session.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(input)})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
  session.wait_job_event(id, [](const json& p) { return p["progress"].get<double>() > 46; });
  ASSERT_EQ(partial_files(media.path()).size(), 1u);  // the encode is under way

  session.finish();
  EXPECT_TRUE(partial_files(media.path()).empty());
  EXPECT_FALSE(fs::exists(media / "Feature.quillbrook-drc.mka"));
}

// A log-out, a shutdown, `kill` or Ctrl-C end the console as the end of its input does, but at
// once: the stopped encode's partial goes, its resume state stays for the next start.
TEST(Signals, EachExitSignalEndsAnEncodeLikeAClose) {
  TempDir media;
  const fs::path input = media / "Feature.mka";
  ASSERT_TRUE(make_tone(input, 120));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path data_home = media / ("data-" + std::to_string(signal));
    std::string id;
    {
      ConsoleSession session({}, data_home);
      json created =
          session.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(input)})}});
      id = created[0]["job_id"];
      EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
      session.wait_job_event(id, [](const json& p) { return p["progress"].get<double>() > 46; });
      auto partials = partial_files(media.path());
      ASSERT_EQ(partials.size(), 1u);  // the encode is under way
      const std::string partial_name = partials[0].filename().string();

      auto ending = session.console().signal_and_wait(signal);
      ASSERT_TRUE(ending.has_value()) << "the console did not end";
      EXPECT_EQ(ending->signal, 0) << "ended by the signal itself";
      EXPECT_EQ(ending->exit_code, 128 + signal);
      EXPECT_TRUE(partial_files(media.path()).empty());
      EXPECT_TRUE(eventually([&] { return processes_mentioning(partial_name) == 0; }));
    }
    EXPECT_FALSE(fs::exists(media / "Feature.quillbrook-drc.mka"));
    ConsoleSession next({}, data_home);
    json resumable = next.ok("list_resumable_jobs");
    ASSERT_EQ(resumable.size(), 1u) << resumable.dump();
    EXPECT_EQ(resumable[0]["job_id"], id);
    next.finish();
  }
}

TEST(NotAFile, PipesDevicesAndFoldersAreRefusedBeforeAnyToolRuns) {
  ConsoleSession session;
  const fs::path fifo = session.dir() / "stream.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = session.dir() / "folder.mkv";
  fs::create_directory(folder);
  struct Case {
    std::string path;
    std::string kind;
  };
  // The console's standard input is a pipe, as a terminal's may be.
  for (const Case& c : std::vector<Case>{{fifo.string(), "a named pipe"},
                                         {"/dev/stdin", "a named pipe"},
                                         {"/proc/self/fd/0", "a named pipe"},
                                         {"/dev/zero", "a device"},
                                         {folder.string(), "a folder"}}) {
    const std::string reason = "Input is not a regular file (" + c.kind + "): " + c.path;
    json checked = session.ok("validate_path_command", {{"path", c.path}});
    EXPECT_EQ(checked["reachable"], false) << c.path;
    EXPECT_EQ(checked["writable"], false) << c.path;
    EXPECT_EQ(checked["message"], reason);
    EXPECT_EQ(session.err("probe_media_command", {{"path", c.path}}), "Path error: " + reason);
    EXPECT_EQ(session.err("analyze_audio_command", {{"path", c.path}}), "Path error: " + reason);
    EXPECT_EQ(session.err("generate_previews_command",
                          {{"request", {{"path", c.path}, {"preset", "balanced"}}}}),
              "Path error: " + reason);
    EXPECT_EQ(
        session.err("enqueue_jobs",
                    {{"requests", json::array({{{"input_path", c.path},
                                                {"preset", "balanced"},
                                                {"output_dir", session.dir().path().string()}}})}}),
        "Path error: " + reason);
  }
  EXPECT_EQ(session.ok("list_jobs"), json::array());
  session.finish();
}

TEST(DataFolder, APipeAmongTheStateFilesHoldsNoWorker) {
  ConsoleSession session;
  const fs::path states = session.app_data() / "job-state";
  fs::create_directories(states);
  ASSERT_EQ(::mkfifo((states / "x.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", session.app_data() / "analysis-cache.json");
  // More calls than there are workers: each answers.
  for (int i = 0; i < 3 * static_cast<int>(std::thread::hardware_concurrency()) + 1; ++i) {
    ConsoleReply reply =
        session.console().call("list_resumable_jobs", json::object(), std::chrono::seconds(20));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, json::array());
  }
  session.finish();
}

TEST(OutputNames, APlaylistExtensionNeverSelectsASegmentingMuxer) {
  ConsoleSession session;
  TempDir media;
  const fs::path made = media / "made.mka";
  ASSERT_TRUE(make_tone(made, 2));
  for (const std::string name : {"clip.m3u8", "show.mpd"}) {
    const fs::path input = media / name;
    fs::copy_file(made, input);
    json created =
        session.ok("enqueue_jobs", {{"requests", json::array({enqueue_request(input)})}});
    const std::string id = created[0]["job_id"];
    const fs::path output = created[0]["output_path"].get<std::string>();
    EXPECT_EQ(output.extension(), ".mkv");
    EXPECT_EQ(session.ok("start_queue", {{"options", options()}}), nullptr);
    EXPECT_EQ(session.wait_status(id, "completed")["status"], "completed");
    expect_decodes_cleanly(output);
  }
  // Nothing but the inputs and the two outputs: no segments, no playlists.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(media.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.m3u8", "clip.quillbrook-drc.mkv", "made.mka",
                                             "show.mpd", "show.quillbrook-drc.mkv"}));
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
