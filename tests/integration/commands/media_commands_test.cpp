// The media and analysis commands on generated files, the path check on reachable, missing and
// read-only paths, and calls in flight at the same time answering independently.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Covers both outcomes of a probe on small generated files: a description of the streams, or an
// error text whose prefix tells a probe failure ("Media probe failed") from a path refused before
// probing ("Path error").
TEST(MediaCommands, ProbeDescribesAFileOrSaysWhyNot) {
  ConsoleSession session;
  const fs::path video = session.dir() / "clip.mp4";
  const fs::path silent = session.dir() / "silent.mp4";
  ASSERT_TRUE(make_video_with_audio(video, 1));
  ASSERT_TRUE(make_silent_video(silent));

  // The padded path must come back without its blanks, so "path" in the answer is the trimmed form
  // and not an echo of the argument.
  json info = session.ok("probe_media_command", {{"path", "  " + video.string() + " "}});
  EXPECT_EQ(info["path"], video.string());
  EXPECT_EQ(info["video"]["width"], 160);
  EXPECT_EQ(info["video"]["height"], 120);
  ASSERT_EQ(info["audio_streams"].size(), 1u);
  EXPECT_EQ(info["audio"]["channels"], 2);
  // Two fields of the same answer are compared instead of a fixed number, so the check does not
  // depend on where the muxer placed the audio stream.
  EXPECT_EQ(info["default_audio_index"], info["audio"]["index"]);
  EXPECT_GT(info["duration_secs"].get<double>(), 0.5);

  EXPECT_EQ(session.err("probe_media_command", {{"path", silent.string()}}),
            "Media probe failed: No audio stream found");
  std::string missing =
      session.err("probe_media_command", {{"path", (session.dir() / "none.mkv").string()}});
  EXPECT_EQ(missing, "Path error: Input file not found: " + (session.dir() / "none.mkv").string());
  // The extension does not rescue a reserved name: "con.mkv" is refused like "con". The error
  // names the component, where the missing file above gets "Input file not found".
  EXPECT_EQ(session.err("probe_media_command", {{"path", "/films/con.mkv"}}),
            "Path error: Path component 'con.mkv' is a reserved Windows device name");
  session.finish();
}

// The two films lie on either side of the 30 second minimum: 32 s is analysed and 29.5 s is
// refused. The steps build on each other through the cache file and the previews folder in the
// session's data folder, so their order matters.
TEST(MediaCommands, AnalysisAndPreviewsWithTheCache) {
  ConsoleSession session;
  const fs::path film = session.dir() / "film.mka";
  const fs::path short_film = session.dir() / "short.mka";
  ASSERT_TRUE(make_varying_audio(film, 32));
  ASSERT_TRUE(make_tone(short_film, 29.5));

  json analysis = session.ok("analyze_audio_command", {{"path", film.string()}});
  EXPECT_EQ(analysis["cached"], false);
  ASSERT_EQ(analysis["segments"].size(), 4u);
  std::vector<std::string> kinds;
  for (const json& segment : analysis["segments"]) kinds.push_back(segment["kind"]);
  // The order counts as well as the content: the clips below are expected in this same order, and
  // their file names are built from these kinds.
  EXPECT_EQ(kinds, (std::vector<std::string>{"quiet", "typical", "loud", "dialogue_music"}));
  EXPECT_EQ(analysis["duration_secs"].get<double>(), 32.0);
  // The analysis command never uses the cache.
  EXPECT_FALSE(fs::exists(session.app_data() / "analysis-cache.json"));
  EXPECT_EQ(session.err("analyze_audio_command", {{"path", short_film.string()}}),
            "Media probe failed: File too short for segment analysis (minimum 30 seconds)");

  // "Strong" with a capital is accepted as a preset. The same request is sent again further down,
  // after the film has been rewritten.
  json request = {{"path", film.string()}, {"preset", "Strong"}, {"dialogue_boost", -20}};
  json first = session.ok("generate_previews_command", {{"request", request}});
  // The film was analysed a moment ago, but that command stored nothing, so the first preview has
  // to do the work again.
  EXPECT_EQ(first["cached"], false);
  EXPECT_EQ(first["analysis"]["cached"], false);
  EXPECT_TRUE(fs::exists(session.app_data() / "analysis-cache.json"));
  ASSERT_EQ(first["clips"].size(), 4u);
  const fs::path previews = session.app_data() / "previews";
  for (std::size_t i = 0; i < 4; ++i) {
    const json& clip = first["clips"][i];
    EXPECT_EQ(clip["segment_kind"], kinds[i]);
    const std::string kind = kinds[i];
    // The name holds the segment kind and the side, but nothing of the film or the preset. For the
    // first clip that is preview_quiet_orig.m4a and preview_quiet_proc.m4a.
    EXPECT_EQ(clip["original_path"], (previews / ("preview_" + kind + "_orig.m4a")).string());
    EXPECT_EQ(clip["processed_path"], (previews / ("preview_" + kind + "_proc.m4a")).string());
    EXPECT_TRUE(fs::exists(clip["original_path"].get<std::string>()));
    EXPECT_TRUE(fs::exists(clip["processed_path"].get<std::string>()));
    // The key is left out entirely rather than sent as null. The second call, with other settings,
    // does get it.
    EXPECT_FALSE(clip.contains("predicted_loudness_lufs"));
  }

  // The second call takes the analysis from the cache; the array form of the request works too.
  json second = session.ok("generate_previews_command",
                           {{"request", json::array({film.string(), "gentle", true, 50, "STEREO",
                                                     nullptr, false, false, false, true})}});
  // The preset and the other settings differ from the first call, yet the stored analysis is
  // found: it does not depend on how the clips are to be processed.
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["analysis"]["cached"], true);
  EXPECT_EQ(second["analysis"]["segments"], first["analysis"]["segments"]);
  ASSERT_EQ(second["clips"].size(), 4u);
  EXPECT_TRUE(second["clips"][0].contains("predicted_loudness_lufs"));

  // A rewritten file is analysed again and stored beside the first entry, even when the clips
  // cannot be made (here the previews folder is blocked by a file).
  ASSERT_TRUE(make_varying_audio(film, 33));
  // The folder from the earlier calls has to go first, because a plain file cannot be written
  // under a name that a directory holds. From here on the previews path stays blocked for the rest
  // of the test.
  fs::remove_all(previews);
  write_file(previews, "not a folder");
  std::string blocked = session.err("generate_previews_command", {{"request", request}});
  // Only the prefix is compared; what follows it is left open.
  EXPECT_TRUE(blocked.starts_with("IO error: ")) << blocked;
  json cache = json::parse(read_file(session.app_data() / "analysis-cache.json"));
  // The path is the same for both entries, so the key must depend on more than the path. The new
  // entry is appended: index 0 is still the 32 s analysis and index 1 the 33 s one.
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[1]["analysis"]["duration_secs"].get<double>(), 33.0);
  EXPECT_NE(cache[0]["key"], cache[1]["key"]);

  // "loud" is a segment kind but not a preset. The previews path is still blocked here, so getting
  // this text instead of an IO error shows that the preset is checked before the clips folder is
  // needed.
  EXPECT_EQ(session.err("generate_previews_command",
                        {{"request", {{"path", film.string()}, {"preset", "loud"}}}}),
            "Unknown preset: loud");
  // The preview command passes on the same refusal as the analysis command, again ahead of the
  // blocked folder.
  EXPECT_EQ(session.err("generate_previews_command",
                        {{"request", {{"path", short_film.string()}, {"preset", "gentle"}}}}),
            "Media probe failed: File too short for segment analysis (minimum 30 seconds)");
  session.finish();
}

TEST(MediaCommands, VersionOfTheSidecar) {
  ConsoleSession session;
  json version = session.ok("get_ffmpeg_version");
  ASSERT_TRUE(version.is_string());
  EXPECT_TRUE(version.get<std::string>().starts_with("ffmpeg version ")) << version;
  // ffmpeg prints several lines for its version; the answer must hold one line without its line
  // break.
  EXPECT_EQ(version.get<std::string>().find('\n'), std::string::npos);
  session.finish();
}

// The console runs without the file-permission capabilities, so that a folder's mode decides
// writability as it does for an ordinary user even when the tests run as root.
TEST(ValidatePathCommand, ReachableMissingAndReadOnlyPaths) {
  ConsoleSession session(unprivileged_launcher());
  const fs::path file = session.dir() / "film.mkv";
  write_file(file, "x");
  const fs::path locked = session.dir() / "locked";
  fs::create_directory(locked);
  write_file(locked / "inside.mkv", "x");
  // The mode is changed only after inside.mkv has been written, since 0555 forbids new entries. It
  // keeps read and search permission, so the file inside can still be reached and the refusal
  // below is about writing alone.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  // The whole object is compared, so an added or missing field fails too. Dumping the path through
  // json quotes and escapes it, which keeps the assembled text valid JSON whatever the temporary
  // folder is called.
  EXPECT_EQ(session.ok("validate_path_command", {{"path", " " + file.string() + "\t"}}),
            json::parse(R"({"path":)" + json(file.string()).dump() +
                        R"(,"reachable":true,"is_unc":false,"is_network":false,"writable":true,)"
                        R"("message":null})"));

  json missing =
      session.ok("validate_path_command", {{"path", (session.dir() / "gone.mkv").string()}});
  EXPECT_EQ(missing["reachable"], false);
  EXPECT_EQ(missing["writable"], false);
  EXPECT_EQ(missing["message"], "Path not reachable: No such file or directory");

  const fs::path read_only_file = session.dir() / "kept.mkv";
  write_file(read_only_file, "x");
  // Here the folder is writable and the file is not, so "writable" follows the mode of the file
  // itself. Being read-only is not an error for this command: the message stays null.
  ASSERT_EQ(::chmod(read_only_file.c_str(), 0444), 0);
  json read_only = session.ok("validate_path_command", {{"path", read_only_file.string()}});
  EXPECT_EQ(read_only["reachable"], true);
  EXPECT_EQ(read_only["writable"], false);
  EXPECT_EQ(read_only["message"], nullptr);

  // Names under .invalid are reserved and never resolve, so no real share can answer. The leading
  // double slash alone marks the path as a network path.
  json unc = session.ok("validate_path_command", {{"path", "//nas.invalid/films/a.mkv"}});
  EXPECT_EQ(unc["is_unc"], true);
  EXPECT_EQ(unc["is_network"], true);
  EXPECT_EQ(unc["reachable"], false);
  // The comparison stops at the opening parenthesis, because the detail after it depends on the
  // system.
  EXPECT_TRUE(unc["message"].get<std::string>().starts_with(
      "Cannot reach network path. Ensure the NAS is online and Windows credentials are saved. ("))
      << unc;

  EXPECT_EQ(session.err("validate_path_command", {{"path", ""}}), "Path error: Path is empty");
  EXPECT_EQ(session.err("validate_path_command", {{"path", "/films/-cut.mkv"}}),
            "Path error: Path component '-cut.mkv' looks like a CLI option. Rename the file or "
            "folder so it does not start with '-'.");

  // Intake refuses the read-only folder in the middle of a batch; the job before it stays.
  json batch = json::array(
      {{{"input_path", file.string()}, {"preset", "gentle"}},
       {{"input_path", file.string()}, {"preset", "gentle"}, {"output_dir", locked.string()}},
       {{"input_path", file.string()}, {"preset", "gentle"}}});
  // A refusal does not roll the batch back: the first request is queued, the second fails the call
  // and the third is not queued, which leaves 1 job rather than 0 or 2.
  EXPECT_EQ(session.err("enqueue_jobs", {{"requests", batch}}),
            "Path error: Output directory is read-only. Choose a writable local folder.");
  EXPECT_EQ(session.ok("list_jobs").size(), 1u);
  // Without an output_dir the result would go beside the source, so the source's folder has to be
  // writable. The text differs from the one for a chosen output folder.
  EXPECT_EQ(
      session.err("enqueue_jobs",
                  {{"requests", json::array({{{"input_path", (locked / "inside.mkv").string()},
                                              {"preset", "gentle"}}})}}),
      "Path error: Source directory is read-only (common on NAS shares). Choose a local "
      "output folder.");
  // The console is finished before the folder's mode is restored. Without write permission on the
  // folder, an ordinary user could not delete inside.mkv from it.
  session.finish();
  ::chmod(locked.c_str(), 0755);
}

TEST(Concurrency, ALongAnalysisDoesNotHoldUpOtherCalls) {
  ConsoleSession session;
  const fs::path film = session.dir() / "film.mka";
  ASSERT_TRUE(make_varying_audio(film, 120));
  ConsoleClient& console = session.console();

  // send returns an id at once and wait collects the answer for that id, so all four calls are
  // under way together. The film is 120 s long to keep the analysis busy while the short calls are
  // answered.
  long analysis = console.send("analyze_audio_command", {{"path", film.string()}});
  // Sent after the analysis, answered before it: the calls run as independent tasks.
  long list = console.send("list_jobs");
  long check = console.send("validate_path_command", {{"path", film.string()}});
  long version = console.send("get_ffmpeg_version");
  for (long id : {list, check, version, analysis}) {
    auto reply = console.wait(id);
    ASSERT_TRUE(reply.has_value()) << id;
    EXPECT_TRUE(reply->ok) << reply->value.dump();
  }
  // Read only after all four answers have arrived. The loop above waits in its own order, which
  // says nothing about the order of arrival; this list does.
  auto order = console.answer_order();
  ASSERT_EQ(order.size(), 4u);
  // Only the last place is fixed. The three short calls may finish in any order among themselves.
  EXPECT_EQ(order.back(), analysis);
  session.finish();
}

// A recording without a duration and a download cut short are analysed over the sound they hold.
TEST(MediaCommands, AnalysisPlansOnTheDurationTheFileHolds) {
  ConsoleSession session;
  const fs::path live = session.dir() / "live.mkv";
  const fs::path cut = session.dir() / "cut.mkv";
  // The muxer's live mode writes what a pipe would get: no duration, no index.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=f=440:d=38", "-c:a", "libvorbis", "-f",
                          "matroska", "-live", "1", live.string()}));
  // Ten minutes of 8 kHz A-law (8000 bytes a second) with its header, then cut after about 45 s.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=f=440:d=600", "-ar", "8000", "-ac", "1",
                          "-c:a", "pcm_alaw", cut.string()}));
  // 45 * 8000 = 360000 bytes. The container's own data takes part of that, so slightly less than
  // 45 s of sound remains, hence the range of 40 to 45.5 s below.
  fs::resize_file(cut, 45 * 8000);
  const json live_probe = session.ok("probe_media_command", {{"path", live.string()}});
  // This and the check on the cut file are preconditions: the headers must really mislead, with 0
  // s for the live file and about 600 s for the cut one, or the cases below would prove nothing.
  ASSERT_EQ(live_probe["duration_secs"].get<double>(), 0.0);
  const json cut_probe = session.ok("probe_media_command", {{"path", cut.string()}});
  ASSERT_GT(cut_probe["duration_secs"].get<double>(), 590.0);

  struct Case {
    fs::path file;
    double held_min;
    double held_max;
  };
  for (const Case& c : {Case{live, 37.5, 38.5}, Case{cut, 40.0, 45.5}}) {
    SCOPED_TRACE(c.file.filename().string());
    json analysis = session.ok("analyze_audio_command", {{"path", c.file.string()}});
    const double duration = analysis["duration_secs"].get<double>();
    EXPECT_GE(duration, c.held_min);
    EXPECT_LE(duration, c.held_max);
    ASSERT_EQ(analysis["segments"].size(), 4u);
    for (const json& segment : analysis["segments"]) {
      // A ten second window has to end within the sound held: with 45 s it may start at 35 s at
      // the latest. Windows planned over the header's 600 s would mostly lie past the end.
      EXPECT_LE(segment["start_secs"].get<double>() + 10.0, duration);
      EXPECT_GT(segment["mean_volume_db"].get<double>(), -40.0) << "the window holds the tone";
    }
  }
  session.finish();
}

// The ffmpeg processes among the children of process `pid`.
int ffmpeg_children(int pid) {
  int count = 0;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  // With the error code, a process that no longer exists gives an empty loop and a count of 0
  // instead of an exception.
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    for (int child = 0; children >> child;) {
      std::ifstream comm(fs::path("/proc") / std::to_string(child) / "comm");
      std::string name;
      // A child that ended after the list was read has no comm file any more; getline then fails
      // and it is not counted.
      if (std::getline(comm, name) && name == "ffmpeg") ++count;
    }
  }
  return count;
}

// Picks the progress payloads of one stage, in the order in which events() gives them.
std::vector<json> progress_of(ConsoleClient& console, const std::string& stage) {
  std::vector<json> out;
  for (const json& payload : console.events()) {
    // The object test must come first, because value() throws on other JSON types. Payloads
    // without a stage fall back to the empty string and are passed over.
    if (payload.is_object() && payload.value("stage", "") == stage) out.push_back(payload);
  }
  return out;
}

TEST(PreviewCalls, APreviewSaysHowFarItIs) {
  ConsoleSession session;
  const fs::path film = session.dir() / "film.mka";
  ASSERT_TRUE(make_varying_audio(film, 32));
  ConsoleClient& console = session.console();
  json request = {{"path", film.string()}, {"preset", "balanced"}};
  ASSERT_EQ(session.ok("generate_previews_command", {{"request", request}})["clips"].size(), 4u);
  std::vector<json> analysis = progress_of(console, "analysis");
  ASSERT_EQ(analysis.size(), 4u);
  for (std::size_t i = 0; i < analysis.size(); ++i) {
    // A total of n steps gives n + 1 events, since the start is announced as 0. For this 32 s film
    // that is done 0, 1, 2, 3 with total 3.
    EXPECT_EQ(analysis[i], (json{{"stage", "analysis"}, {"done", i}, {"total", 3}}));
  }
  std::vector<json> clips = progress_of(console, "clips");
  ASSERT_GE(clips.size(), 2u);
  // The number of clip steps is not fixed by the test but taken from the first event; a total of
  // 8, for example, would require 9 events ending at 8 of 8.
  const json total = clips.front()["total"];
  EXPECT_EQ(clips.front()["done"], 0);
  EXPECT_EQ(clips.back(), (json{{"stage", "clips"}, {"done", total}, {"total", total}}));
  EXPECT_EQ(clips.size(), total.get<std::size_t>() + 1);
  session.finish();
}

TEST(PreviewCalls, ClosingThePreviewStopsItsRunsAndWritesNoClips) {
  ConsoleSession session;
  const fs::path film = session.dir() / "film.mka";
  ASSERT_TRUE(make_varying_audio(film, 600));
  ConsoleClient& console = session.console();
  // With no preview running there is nothing to cancel, and the command says so with false instead
  // of an error.
  EXPECT_EQ(session.ok("cancel_previews_command"), false);

  json request = {{"path", film.string()}, {"preset", "balanced"}};
  long preview = console.send("generate_previews_command", {{"request", request}});
  // Waiting for the first finished step puts the cancel in the middle of the analysis: 1 of 20 is
  // done, so work is left to stop.
  auto started = console.wait_event([](const json& p) {
    return p.is_object() && p.value("stage", "") == "analysis" && p["done"] == 1;
  });
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)["total"], 20);
  EXPECT_EQ(session.ok("cancel_previews_command"), true);

  // The cancelled call still gets its own answer, as an error. The cancel command's true and this
  // reply are separate answers.
  auto answer = console.wait(preview);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "Preview superseded by a newer preview");
  // Polled rather than checked once, because the processes may take a moment to disappear after
  // the reply.
  EXPECT_TRUE(eventually([&] { return ffmpeg_children(console.pid()) == 0; }));
  // The analysis stopped where it was, and no clip run started.
  EXPECT_LT(progress_of(console, "analysis").back()["done"].get<int>(), 20);
  EXPECT_TRUE(progress_of(console, "clips").empty());
  std::error_code ec;
  // The error code lets a previews folder that was never created pass as empty. If it does exist,
  // any entry in it, even an empty subfolder, is a failure.
  for (const auto& entry : fs::recursive_directory_iterator(session.app_data() / "previews", ec)) {
    ADD_FAILURE() << "written: " << entry.path();
  }
  // A partial analysis must not be stored, or a later preview of the same film could take it for a
  // complete one.
  EXPECT_FALSE(fs::exists(session.app_data() / "analysis-cache.json"));
  // The cancelled preview no longer counts as running, so a second cancel finds nothing.
  EXPECT_EQ(session.ok("cancel_previews_command"), false);
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
