// What the console says, and refuses, for files that are unusual but legitimate or plainly
// broken: a probe answer of megabytes, a full output disk, a text file named like a film, a
// loudness pass that fails, and folders whose names hold the deny list's words.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json start_options() {
  return {{"default_preset", "balanced"}};
}

json request(const fs::path& input, const std::optional<fs::path>& output_dir = std::nullopt) {
  json r = {{"input_path", input.string()}, {"preset", "balanced"}};
  if (output_dir) r["output_dir"] = output_dir->string();
  return r;
}

// A FLAC clip whose comment tag is `tag_bytes` long (large cover-art or description tags are
// common), written through an ffmetadata file: the tag is too long for a command line.
bool make_clip_with_big_tag(const fs::path& file, double seconds, std::size_t tag_bytes) {
  const fs::path metadata = file.parent_path() / "tag.ffmetadata";
  {
    std::ofstream out(metadata, std::ios::binary);
    out << ";FFMETADATA1\ncomment=" << std::string(tag_bytes, 'x') << "\n";
  }
  return make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                     "-i", metadata.string(), "-map_metadata", "1", "-map", "0", "-c:a", "flac",
                     file.string()});
}

TEST(ProbeAnswer, ATwoMegabyteTagIsProbedWhole) {
  ConsoleSession session;
  const fs::path clip = session.dir() / "tagged.mka";
  ASSERT_TRUE(make_clip_with_big_tag(clip, 20, 2 * 1024 * 1024));
  ASSERT_GT(ffprobe_json(clip).size(), 2u * 1024 * 1024);

  json info = session.ok("probe_media_command", {{"path", clip.string()}});
  EXPECT_EQ(info["path"], clip.string());
  EXPECT_EQ(info["audio"]["codec"], "flac");
  EXPECT_NEAR(info["duration_secs"].get<double>(), 20.0, 0.1);

  // The job probes the same way and completes.
  json created = session.ok("enqueue_jobs", {{"requests", json::array({request(clip)})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", start_options()}}), nullptr);
  json done = session.wait_job_event(
      id, [](const json& p) { return p["status"] == "completed" || p["status"] == "failed"; });
  EXPECT_EQ(done["status"], "completed") << done.dump();
  session.finish();
}

// A tmpfs of 1 MiB, unmounted at the end; empty when it cannot be mounted (not root, or in a
// container without the right).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m") == 0) {
      mounted_ = true;
    } else {
      reason_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(FailureTexts, AFullDiskIsNamedFirst) {
  ConsoleSession session;
  SmallDisk disk(session.dir() / "full");
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (" << disk.reason()
                 << "); the full-disk case needs root";
  }
  // About 1.5 MB of FLAC: the encode fills the disk part-way.
  const fs::path input = session.dir() / "long.mka";
  ASSERT_TRUE(make_tone(input, 120));
  json created = session.ok("enqueue_jobs",
                            {{"requests", json::array({request(input, session.dir() / "full")})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", start_options()}}), nullptr);
  json failed = session.wait_status(id, "failed");
  const std::string error = failed["error"];
  const std::string header = "FFmpeg error: ";
  ASSERT_TRUE(error.starts_with(header)) << error;
  EXPECT_TRUE(error.ends_with("\nffmpeg ended with exit code 1")) << error;
  // The text leads with ffmpeg's own statement of the cause; the kept end follows.
  const std::string cause =
      error.substr(header.size(), error.find('\n', header.size()) - header.size());
  EXPECT_TRUE(cause.ends_with(": No space left on device")) << error;
  EXPECT_NE(error.find("(truncated, see logs for full output)"), std::string::npos) << error;
  EXPECT_NE(error.find("Conversion failed!"), std::string::npos) << error;
  session.finish();
}

// A film library's folder and title make output paths of 250 bytes and more: the cause line
// that names such a path must still end with the cause, and say it once.
TEST(FailureTexts, AFullDiskBehindALongPathKeepsTheCause) {
  ConsoleSession session;
  SmallDisk disk(session.dir() / "full");
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (" << disk.reason()
                 << "); the full-disk case needs root";
  }
  const fs::path library = session.dir() / "full" / std::string(90, 'l') / std::string(90, 'm');
  fs::create_directories(library);
  const fs::path input = session.dir() / (std::string(60, 't') + ".mka");
  ASSERT_TRUE(make_tone(input, 120));
  json created = session.ok("enqueue_jobs", {{"requests", json::array({request(input, library)})}});
  ASSERT_GT(created[0]["output_path"].get<std::string>().size(), 250u);
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", start_options()}}), nullptr);
  json failed = session.wait_status(id, "failed");
  const std::string error = failed["error"];
  const std::string header = "FFmpeg error: ";
  ASSERT_TRUE(error.starts_with(header)) << error;
  EXPECT_TRUE(error.ends_with("\nffmpeg ended with exit code 1")) << error;
  const std::string cause =
      error.substr(header.size(), error.find('\n', header.size()) - header.size());
  EXPECT_TRUE(cause.ends_with(": No space left on device")) << error;
  EXPECT_LE(cause.size(), 300u) << cause;
  // The folder's middle gave way, not its ends.
  EXPECT_NE(cause.find("\u2026"), std::string::npos) << cause;
  EXPECT_NE(cause.find((session.dir() / "full").string()), std::string::npos) << cause;
  // Said once: the statement at the head is not repeated in the kept end below it.
  std::size_t said = 0;
  for (std::size_t at = error.find("No space left on device"); at != std::string::npos;
       at = error.find("No space left on device", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << error;
  session.finish();
}

TEST(FailureTexts, ATextFileNamedLikeAFilmSaysWhyItIsNoMedia) {
  ConsoleSession session;
  const fs::path text = session.dir() / "notes.mkv";
  write_file(text, "hello, this is not a film\n");
  const std::string error = session.err("probe_media_command", {{"path", text.string()}});
  // Led by the cause, how ffprobe ended after it.
  EXPECT_TRUE(error.starts_with("FFmpeg error: " + text.string() +
                                ": Invalid data found when processing input"))
      << error;
  EXPECT_TRUE(error.ends_with("\nffprobe ended with exit code 1")) << error;
  session.finish();
}

// An MP4 cut short, as a download that did not finish: its index (written at the end) is missing.
TEST(FailureTexts, AFilmCutShortSaysItLooksIncomplete) {
  ConsoleSession session;
  const fs::path whole = session.dir() / "whole.mp4";
  ASSERT_TRUE(make_video_with_audio(whole, 4));
  const std::string bytes = read_file(whole);
  const fs::path cut = session.dir() / "cut.mp4";
  write_file(cut, bytes.substr(0, bytes.size() / 2));
  const std::string error = session.err("probe_media_command", {{"path", cut.string()}});
  EXPECT_TRUE(
      error.starts_with("FFmpeg error: The file looks incomplete (a download or copy "
                        "that did not finish): its index is missing\n"))
      << error;
  EXPECT_TRUE(error.ends_with("\nffprobe ended with exit code 1")) << error;
  session.finish();
}

// A name whose output (and the temporary file written before it) would pass the file system's
// 255 bytes is refused at intake, before any pass runs; one just within is queued.
TEST(FailureTexts, AnOutputNameTooLongForTheFileSystemIsRefusedAtIntake) {
  ConsoleSession session;
  struct Case {
    std::size_t stem;
    bool queued;
  };
  // ".quillbrook-drc.mka" is 19 bytes, the temporary name's ".part-{8}-{8}" 23 more.
  for (const Case c : {Case{213, true}, Case{214, false}, Case{240, false}}) {
    SCOPED_TRACE(c.stem);
    const fs::path input = session.dir() / (std::string(c.stem, 'n') + ".mka");
    ASSERT_TRUE(make_tone(input, 1));
    ConsoleReply reply =
        session.console().call("enqueue_jobs", {{"requests", json::array({request(input)})}});
    EXPECT_EQ(reply.ok, c.queued) << reply.value.dump();
    if (!c.queued) {
      const std::string error = reply.value.get<std::string>();
      EXPECT_TRUE(error.starts_with("Path error: The file name is too long for its output: "))
          << error;
      EXPECT_TRUE(
          error.ends_with(" bytes, more than the 255 a file name may have. Rename the file "
                          "to a shorter name."))
          << error;
    }
  }
  EXPECT_EQ(session.ok("list_jobs").size(), 1u);
  session.finish();
}

// The console, copied beside an ffmpeg whose loudness pass fails the way a real run does part-way
// (its banner, bytes that are no text, an error line and FFmpeg's last words); every other run
// is the real ffmpeg.
struct ConsoleWithFailingPass {
  TempDir tools;
  std::unique_ptr<ConsoleClient> console;

  explicit ConsoleWithFailingPass(const fs::path& data_home) {
    const fs::path program = tools / "qdrc-ipc-console";
    fs::copy_file(ipc_console_path(), program);
    fs::create_symlink(fs::canonical(sidecar_dir() / "ffprobe"), tools / "ffprobe");
    write_fake_tool(tools.path(), "ffmpeg",
                    "REAL='" + fs::canonical(sidecar_dir() / "ffmpeg").string() +
                        "'\n"
                        "case \"$*\" in *print_format=json*)\n"
                        "  \"$REAL\" \"$@\" 2>&1 | head -n 12 >&2\n"
                        "  printf '\\377\\376\\375\\374 \\377\\377\\377\\n' >&2\n"
                        "  echo 'Error while filtering: Cannot allocate memory' >&2\n"
                        "  printf '\\377\\376\\375\\374\\n' >&2\n"
                        "  echo 'Conversion failed!' >&2\n"
                        "  exit 1;;\n"
                        "esac\n"
                        "exec \"$REAL\" \"$@\"");
    ConsoleOptions options;
    options.program = program;
    options.data_home = data_home;
    console = std::make_unique<ConsoleClient>(options);
  }
};

TEST(FailureTexts, ASkippedNormalisationSaysWhyInOneLine) {
  TempDir dir;
  const fs::path input = dir / "film.mka";
  ASSERT_TRUE(make_tone(input, 2));
  ConsoleWithFailingPass session(dir / "data");
  ConsoleClient& console = *session.console;
  ASSERT_TRUE(console.started());
  ConsoleReply created =
      console.call("enqueue_jobs", {{"requests", json::array({request(input)})}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  const std::string id = created.value[0]["job_id"];
  ASSERT_TRUE(console.call("start_queue", {{"options", start_options()}}).ok);
  auto done = console.wait_event([&](const json& p) {
    return p.value("job_id", "") == id && (p["status"] == "completed" || p["status"] == "failed");
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ((*done)["status"], "completed") << done->dump();
  EXPECT_EQ((*done)["message"],
            "Completed (loudness normalisation skipped: Error while filtering: Cannot allocate "
            "memory)");
  EXPECT_TRUE(fs::exists(dir / "film.quillbrook-drc.mka"));
  EXPECT_EQ(console.close_and_wait(), 0);
}

TEST(DenyList, FilmsInFoldersNamedLikeDeniedWordsAreProcessed) {
  ConsoleSession session;
  for (const std::string folder : {"Color=Grade", "Slavfilm"}) {
    const fs::path input = session.dir() / folder / "film.mka";
    fs::create_directories(input.parent_path());
    ASSERT_TRUE(make_varying_audio(input, 30));

    json info = session.ok("probe_media_command", {{"path", input.string()}});
    EXPECT_EQ(info["path"], input.string());
    json analysis = session.ok("analyze_audio_command", {{"path", input.string()}});
    EXPECT_FALSE(analysis["segments"].empty()) << analysis.dump();
    if (folder == "Color=Grade") {
      json previews =
          session.ok("generate_previews_command", {{"request",
                                                    {{"path", input.string()},
                                                     {"preset", "balanced"},
                                                     {"include_loudnorm_preview", true}}}});
      ASSERT_FALSE(previews["clips"].empty()) << previews.dump();
      EXPECT_TRUE(previews["clips"][0].contains("predicted_loudness_lufs")) << previews.dump();
    }

    json created = session.ok("enqueue_jobs", {{"requests", json::array({request(input)})}});
    const std::string id = created[0]["job_id"];
    EXPECT_EQ(session.ok("start_queue", {{"options", start_options()}}), nullptr);
    json done = session.wait_job_event(
        id, [](const json& p) { return p["status"] == "completed" || p["status"] == "failed"; });
    EXPECT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["message"], "Completed");
    EXPECT_TRUE(fs::exists(input.parent_path() / "film.quillbrook-drc.mka"));
  }
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
