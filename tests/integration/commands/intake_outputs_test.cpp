// Intake, resumes and the output files: two queued or running jobs never write one output,
// however its folder is named.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

const std::string kTaken = " is already the output of the job for ";

// Two names of one folder (a link to it) make one output: intake compares the folders
// themselves, not only their names.
TEST(Intake, AFolderReachedThroughALinkIsTheSameOutput) {
  ConsoleSession session;
  const fs::path films = session.dir() / "films";
  fs::create_directories(films);
  fs::create_directory_symlink(films, session.dir() / "library");
  const fs::path film = films / "film.mka";
  ASSERT_TRUE(make_tone(film, 1));
  json created = session.ok("enqueue_jobs", {{"requests", json::array({request(film)})}});
  const std::string output = created[0]["output_path"];
  for (const fs::path& folder : {session.dir() / "library", session.dir() / "library" / "."}) {
    const std::string refusal =
        session.err("enqueue_jobs", {{"requests", json::array({request(film, folder)})}});
    EXPECT_TRUE(refusal.starts_with("Path error: Output ")) << refusal;
    EXPECT_TRUE(refusal.ends_with(kTaken + film.string() +
                                  "; remove that job or choose another output folder"))
        << refusal;
  }
  // The film reached through the link is the same input, and its output the same file.
  const std::string through_link =
      session.err("enqueue_jobs",
                  {{"requests", json::array({request(session.dir() / "library" / "film.mka")})}});
  EXPECT_TRUE(through_link.starts_with("Path error: Output ")) << through_link;
  // Another folder is another output.
  fs::create_directories(session.dir() / "elsewhere");
  json other = session.ok(
      "enqueue_jobs", {{"requests", json::array({request(film, session.dir() / "elsewhere")})}});
  EXPECT_NE(other[0]["output_path"], output);
  EXPECT_EQ(session.ok("list_jobs").size(), 2u);
  session.finish();
}

// A job left after its loudness pass by a program that was closed, in `data_home`; its id.
std::string leave_resumable_job(const fs::path& data_home, const fs::path& input) {
  ConsoleSession first({}, data_home);
  json created = first.ok("enqueue_jobs", {{"requests", json::array({request(input)})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(first.ok("start_queue", {{"options", {{"default_preset", "balanced"}}}}), nullptr);
  first.wait_job_event(id, [](const json& p) { return p["progress"].get<double>() > 45; });
  first.finish();
  return id;
}

// The film queued again beside the old job's resume state: the resume is refused while the new
// job is queued or running, whichever name its output folder has, and allowed once it is gone.
TEST(Resume, IsRefusedWhileAnotherJobWritesTheSameOutput) {
  TempDir media;
  const fs::path films = media / "films";
  fs::create_directories(films);
  fs::create_directory_symlink(films, media / "library");
  const fs::path film = films / "Feature.mka";
  ASSERT_TRUE(make_tone(film, 120));
  const fs::path data_home = media / "data";
  const std::string old_id = leave_resumable_job(data_home, film);

  ConsoleSession second({}, data_home);
  const json resume_args = {{"jobId", old_id}, {"options", {{"default_preset", "balanced"}}}};
  const json stereo = [&] {
    json r = request(film);
    r["listening_mode"] = "stereo";
    return r;
  }();
  const json through_link = request(film, media / "library");
  for (const json& again : {stereo, through_link}) {
    json queued = second.ok("enqueue_jobs", {{"requests", json::array({again})}});
    const std::string refusal = second.err("resume_job", resume_args);
    EXPECT_EQ(refusal, "Job error: Output " + (films / "Feature.quillbrook-drc.mka").string() +
                           kTaken + queued[0]["input_path"].get<std::string>() +
                           "; remove that job to resume this one");
    EXPECT_EQ(second.ok("remove_job", {{"jobId", queued[0]["job_id"]}}), nullptr);
  }
  // Running: the new job is encoding when the resume is asked for.
  json queued = second.ok("enqueue_jobs", {{"requests", json::array({stereo})}});
  const std::string new_id = queued[0]["job_id"];
  EXPECT_EQ(second.ok("start_queue", {{"options", {{"default_preset", "balanced"}}}}), nullptr);
  second.wait_status(new_id, "processing");
  EXPECT_TRUE(second.err("resume_job", resume_args)
                  .ends_with(kTaken + film.string() + "; remove that job to resume this one"));
  // Nothing of the refused resumes reached the list: only the new job is there.
  json listed = second.ok("list_jobs");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["job_id"], new_id);
  EXPECT_EQ(second.ok("cancel_job", {{"jobId", new_id}}), nullptr);
  // Cancelled, the new job writes nothing any more: the resume runs, and the new job's output is
  // then taken by it in turn.
  EXPECT_EQ(second.ok("resume_job", resume_args), nullptr);
  EXPECT_TRUE(fs::exists(films / "Feature.quillbrook-drc.mka"));
  second.finish();
}

// What a run killed mid-encode leaves beside its source when no state file could be written (the
// data folder was full): the next job in that folder sweeps it. Nothing else goes: files of other
// shapes, folders and links named like partials, and the partial of a job that a state file can
// still resume.
TEST(Partials, TheNextJobInAFolderSweepsThePartialsNoJobCanResume) {
  ConsoleSession session;
  const fs::path folder = session.dir().path();
  const fs::path input = folder / "Next.mka";
  ASSERT_TRUE(make_tone(input, 1));
  const std::string resumable_id = "5eed1234-0000-4000-8000-000000000000";
  fs::create_directories(session.app_data() / "job-state");
  write_file(session.app_data() / "job-state" / (resumable_id + ".json"), "{}");

  const std::vector<std::string> swept = {"Old.quillbrook-drc.part-0badf00d-12345678.mka",
                                          "Old.quillbrook-drc.part-0badf00d.mkv"};
  const std::vector<std::string> kept = {"Kept.quillbrook-drc.part-5eed1234-12345678.mka",
                                         "Notes.part-0badf00d-12345678.mka",
                                         "Old.quillbrook-drc.part-zz.mka",
                                         "Old.quillbrook-drc.part-0badf00d-123.mka",
                                         ".quillbrook-drc.part-0badf00d-12345678.mka",
                                         "Old.quillbrook-drc.part-0badf00d-12345678.mka.txt~"};
  for (const auto& name : swept) write_file(folder / name, "partial");
  for (const auto& name : kept) write_file(folder / name, "not to sweep");
  const fs::path folder_named_so = folder / "Dir.quillbrook-drc.part-0badf00d-12345678.mka";
  fs::create_directory(folder_named_so);
  const fs::path link_named_so = folder / "Link.quillbrook-drc.part-0badf00d-12345678.mka";
  fs::create_symlink(input, link_named_so);

  json created = session.ok("enqueue_jobs", {{"requests", json::array({request(input)})}});
  const std::string id = created[0]["job_id"];
  EXPECT_EQ(session.ok("start_queue", {{"options", {{"default_preset", "balanced"}}}}), nullptr);
  EXPECT_EQ(session.wait_status(id, "completed")["status"], "completed");

  for (const auto& name : swept) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder_named_so));
  EXPECT_TRUE(fs::is_symlink(link_named_so));
  session.finish();
}

}  // namespace
}  // namespace qdrc::test
