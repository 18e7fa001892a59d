// Intake and the output files: two queued jobs never write one output.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_session.hpp"

namespace qdrc::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json request(const fs::path& input, const std::optional<fs::path>& output_dir = std::nullopt) {
  json r = {{"input_path", input.string()}, {"preset", "balanced"}};
  if (output_dir) r["output_dir"] = output_dir->string();
  return r;
}

TEST(Intake, ASecondJobForTheSameOutputIsRefusedNamingTheFirst) {
  ConsoleSession session;
  const fs::path made = session.dir() / "made.mka";
  ASSERT_TRUE(make_tone(made, 1));
  for (const char* name : {"clip.m3u8", "clip.mpd", "clip.xml"}) {
    fs::copy_file(made, session.dir() / name);
  }
  const fs::path first = session.dir() / "clip.m3u8";
  json created = session.ok("enqueue_jobs", {{"requests", json::array({request(first)})}});
  const std::string output = created[0]["output_path"];
  EXPECT_EQ(output, (session.dir() / "clip.quillbrook-drc.mkv").string());

  const std::string refusal = "Path error: Output " + output +
                              " is already the output of the job for " + first.string() +
                              "; remove that job or choose another output folder";
  // One at a time, in one batch with another file, and with the folder written another way.
  EXPECT_EQ(session.err("enqueue_jobs",
                        {{"requests", json::array({request(session.dir() / "clip.mpd")})}}),
            refusal);
  EXPECT_EQ(session.err(
                "enqueue_jobs",
                {{"requests", json::array({request(made), request(session.dir() / "clip.xml")})}}),
            refusal);
  const std::string other_spelling = session.err(
      "enqueue_jobs",
      {{"requests", json::array({request(session.dir() / "clip.xml", session.dir() / ".")})}});
  EXPECT_TRUE(other_spelling.starts_with("Path error: Output ")) << other_spelling;
  EXPECT_TRUE(other_spelling.ends_with(" is already the output of the job for " + first.string() +
                                       "; remove that job or choose another output folder"))
      << other_spelling;
  json listed = session.ok("list_jobs");
  ASSERT_EQ(listed.size(), 2u);  // clip.m3u8 and made.mka

  // Once the first job is no longer queued (here: cancelled), its output is free again.
  EXPECT_EQ(session.ok("cancel_job", {{"jobId", created[0]["job_id"]}}), nullptr);
  json again = session.ok("enqueue_jobs",
                          {{"requests", json::array({request(session.dir() / "clip.mpd")})}});
  EXPECT_EQ(again[0]["output_path"], output);
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
