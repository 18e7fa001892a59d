// A job's settings as one value: built from the page's request, carried whole by the record,
// the run's input and the resume-state file, while the stored files and the page's job list keep
// the flat keys they have always had.
#include <gtest/gtest.h>

#include <string>

#include "jobs/pipeline.hpp"
#include "jobs/records.hpp"
#include "jobs/requests.hpp"
#include "jobs/resume.hpp"
#include "jobs/resume_state.hpp"

namespace qdrc {
namespace {

// A resume-state file byte for byte as the program wrote it while the record, the run's input
// and the state each held the settings as members of their own (every member set: the
// all-channel loudness and the source identity too).
constexpr std::string_view kEarlierStateFile = R"file({
  "job_id": "3f2a9c1e-7b4d-4e8a-9f10-2c6b5d8e1a47",
  "input_path": "/srv/films/Der Zauberberg (1982).mkv",
  "output_path": "/srv/films/Der Zauberberg (1982).quillbrook-drc.mkv",
  "preset": "Strong",
  "stage": "awaiting_encode",
  "measured": {
    "input_i": "-24.87",
    "input_tp": "-1.92",
    "input_lra": "11.40",
    "input_thresh": "-35.21",
    "target_offset": "0.33",
    "all_channels_i": "-25.04"
  },
  "filter_options": {
    "preset": "Strong",
    "dialogue_boost": 65,
    "boost_offset": -10,
    "listening_mode": "stereo",
    "channels": 6,
    "channel_layout": "5.1(side)",
    "dialogue_enhance": true,
    "surround_dialogue_mode": true,
    "night_mode": false
  },
  "audio_stream_index": 2,
  "source": {
    "inode": 1234567,
    "size": 987654321,
    "change_secs": 1765999999,
    "change_nanos": 123456789
  }
})file";

// The page's record of a job, as the same earlier program wrote it.
constexpr std::string_view kEarlierRecord =
    R"({"job_id":"job-7","input_path":"/in/a.mkv","output_path":"/out/a.quillbrook-drc.mkv",)"
    R"("preset":"Gentle","status":"processing","progress":45.0,"message":"Resuming",)"
    R"("error":null,"boost_offset":-3,"dialogue_boost":70,"listening_mode":"stereo",)"
    R"("audio_stream_index":1,"resumable":true})";

JobSettings earlier_file_settings() {
  JobSettings settings;
  settings.input_path = "/srv/films/Der Zauberberg (1982).mkv";
  settings.output_path = "/srv/films/Der Zauberberg (1982).quillbrook-drc.mkv";
  settings.preset = "Strong";
  settings.dialogue_boost = 65;
  settings.boost_offset = -10;
  settings.listening_mode = "stereo";
  settings.audio_stream_index = 2;
  return settings;
}

TEST(JobSettingsInStateFiles, AFileOfTheEarlierLayoutReadsIntoTheSettings) {
  const std::string text(kEarlierStateFile);
  auto state = parse_job_state(text);
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->job_id, "3f2a9c1e-7b4d-4e8a-9f10-2c6b5d8e1a47");
  EXPECT_EQ(state->settings, earlier_file_settings());
  EXPECT_EQ(state->stage, JobStage::AwaitingEncode);
  EXPECT_EQ(state->measured.input_i, "-24.87");
  EXPECT_EQ(state->measured.all_channels_i, std::optional<std::string>("-25.04"));
  EXPECT_EQ(state->filter_options,
            (FilterOptionsSnapshot{6, std::string("5.1(side)"), true, true, false}));
  ASSERT_TRUE(state->source.has_value());
  EXPECT_EQ(*state->source, (SourceIdentity{1234567, 987654321, 1765999999, 123456789}));

  // The resumed job is the stored job: every setting reaches its record and its run.
  const JobRecord record = resumed_job_record(*state);
  EXPECT_EQ(record.settings, earlier_file_settings());
  EXPECT_EQ(job_input_from_record(record).settings, earlier_file_settings());
}

TEST(JobSettingsInStateFiles, TheWrittenFileIsTheEarlierLayoutByteForByte) {
  JobResumeState state;
  state.job_id = "3f2a9c1e-7b4d-4e8a-9f10-2c6b5d8e1a47";
  state.settings = earlier_file_settings();
  state.measured = {"-24.87", "-1.92", "11.40", "-35.21", "0.33"};
  state.measured.all_channels_i = "-25.04";
  state.filter_options = {6, "5.1(side)", true, true, false};
  state.source = SourceIdentity{1234567, 987654321, 1765999999, 123456789};
  auto text = serialize_job_state(state);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kEarlierStateFile);

  // Read and written again, the earlier file comes back unchanged.
  auto read = parse_job_state(kEarlierStateFile);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*serialize_job_state(*read), kEarlierStateFile);
}

TEST(JobSettingsInStateFiles, TheFirstPresetCountsAndTheRepeatedOneIsStillChecked) {
  std::string text(kEarlierStateFile);
  const std::string repeated = "    \"preset\": \"Strong\",\n";
  const std::size_t at = text.find(repeated);
  ASSERT_NE(at, std::string::npos);

  std::string other = text;
  other.replace(at, repeated.size(), "    \"preset\": \"Gentle\",\n");
  auto read = parse_job_state(other);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->settings.preset, "Strong");

  std::string wrong_type = text;
  wrong_type.replace(at, repeated.size(), "    \"preset\": 7,\n");
  auto refused = parse_job_state(wrong_type);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "invalid type: integer `7`, expected a string at line 16 column 15");

  std::string missing = text;
  missing.erase(at, repeated.size());
  auto absent = parse_job_state(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message, "missing field `preset` at line 24 column 3");
}

TEST(JobSettingsInTheJobList, TheRecordIsWrittenWithItsEarlierKeys) {
  JobRecord record;
  record.job_id = "job-7";
  record.settings = {"/in/a.mkv", "/out/a.quillbrook-drc.mkv", "Gentle", 70, -3, "stereo", 1};
  record.status = JobStatus::Processing;
  record.progress = 45.0;
  record.message = "Resuming";
  record.resumable = true;
  EXPECT_EQ(serialize_job_record(record), kEarlierRecord);
  EXPECT_EQ(json::write_compact(job_record_to_json(record)), kEarlierRecord);
}

TEST(JobSettingsFromARequest, EveryChosenValueAndTheIntakePaths) {
  EnqueueRequest request;
  request.input_path = " film.mkv ";
  request.preset = "Night";
  request.output_dir = "/out";
  request.dialogue_boost = 80;
  request.listening_mode = "stereo";
  request.boost_offset = 12;
  request.audio_stream_index = 3;
  EXPECT_EQ(
      job_settings_of(request, "/in/film.mkv", "/out/film.quillbrook-drc.mkv"),
      (JobSettings{"/in/film.mkv", "/out/film.quillbrook-drc.mkv", "Night", 80, 12, "stereo", 3}));
  request.audio_stream_index.reset();
  EXPECT_EQ(job_settings_of(request, "/in/a", "/in/a.quillbrook-drc.mkv").audio_stream_index,
            std::nullopt);
}

}  // namespace
}  // namespace qdrc
