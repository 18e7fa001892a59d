// Job records and their JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/records.hpp"

namespace qdrc {
namespace {

// Pins the exact JSON text that the writers give for job records, statuses and resumable
// summaries, and the independence of a cloned record. Record tests start from the sample built
// here, change the fields under test and compare the text whole or by fragment. The sample has
// quotes in both paths, so whole-text checks cover escaping too, and what it leaves unset shows
// the struct's defaults. The last JSON test instead takes its expected bytes from a JSON tree, for
// texts that are hard to write out by hand.
JobRecord sample_record() {
  JobRecord record;
  record.job_id = "0b6f3c9e-2a4d-4f1e-9c3b-7d5e8a1f2c4b";
  record.settings.input_path = "/films/a \"b\".mkv";
  record.settings.output_path = "/films/a \"b\".quillbrook-drc.mkv";
  record.settings.preset = "Balanced";
  record.settings.listening_mode = "surround";
  return record;
}

TEST(JobRecordJson, AbsentOptionalsAreWrittenAsNullAndEveryKeyIsPresent) {
  // Progress 0.0, boost offset 0 and dialogue boost 50 are defaults, since the sample sets none of
  // them.
  EXPECT_EQ(serialize_job_record(sample_record()),
            R"({"job_id":"0b6f3c9e-2a4d-4f1e-9c3b-7d5e8a1f2c4b","input_path":"/films/a \"b\".mkv",)"
            R"("output_path":"/films/a \"b\".quillbrook-drc.mkv","preset":"Balanced",)"
            R"("status":"pending","progress":0.0,"message":null,"error":null,"boost_offset":0,)"
            R"("dialogue_boost":50,"listening_mode":"surround","audio_stream_index":null,)"
            R"("resumable":false})");
}

TEST(JobRecordJson, PresentOptionalsAndNumbers) {
  JobRecord record = sample_record();
  record.status = JobStatus::Failed;
  record.progress = 12.5;
  record.message = "Failed";
  record.error = "FFmpeg error: boom";
  record.settings.boost_offset = -7;
  record.settings.dialogue_boost = 250;
  record.settings.audio_stream_index = 3;
  record.resumable = true;
  const auto text = serialize_job_record(record);
  // One needle spans six neighbouring keys, so it checks their order as well. The 250 must come
  // out unclamped.
  EXPECT_NE(text.find(R"("status":"failed","progress":12.5,"message":"Failed",)"
                      R"("error":"FFmpeg error: boom","boost_offset":-7,"dialogue_boost":250,)"),
            std::string::npos)
      << text;
  // The closing brace in the needle pins `resumable` as the last key.
  EXPECT_NE(text.find(R"("audio_stream_index":3,"resumable":true})"), std::string::npos) << text;
}

TEST(JobRecordJson, IntegralProgressKeepsOneDecimal) {
  JobRecord record = sample_record();
  // Only the first element names std::pair; it fixes the element type for the bare pairs after it.
  for (auto [value, expected] : {std::pair{45.0, "45.0"}, {100.0, "100.0"}, {0.45, "0.45"}}) {
    record.progress = value;
    // The comma marks the end of the number: 0.45 written as 0.450 would not match.
    EXPECT_NE(serialize_job_record(record).find(std::string("\"progress\":") + expected + ","),
              std::string::npos)
        << expected;
  }
}

TEST(JobRecordJson, InvalidUtf8InAPathStillSerialises) {
  JobRecord record = sample_record();
  // The lone 0xFF byte can't occur in UTF-8. It must come out as U+FFFD, the three bytes EF BF BD,
  // and not stop the writer.
  record.settings.input_path = "/films/\xff.mkv";
  EXPECT_NE(serialize_job_record(record).find("/films/\xEF\xBF\xBD.mkv"), std::string::npos);
}

TEST(JobStatusNames, InOrder) {
  // Both arrays are matched by index, so they must keep the same order.
  const JobStatus all[] = {JobStatus::Pending,   JobStatus::Probing, JobStatus::Processing,
                           JobStatus::Completed, JobStatus::Failed,  JobStatus::Cancelled};
  const char* names[] = {"pending", "probing", "processing", "completed", "failed", "cancelled"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(job_status_name(all[i]), names[i]);
    EXPECT_EQ(serialize_job_status(all[i]), std::string("\"") + names[i] + "\"");
    // Indexes 1 and 2 are probing and processing; a pending job doesn't count as active.
    EXPECT_EQ(is_active_status(all[i]), i == 1 || i == 2);
  }
}

TEST(JobSummaryJson, FourKeysInOrder) {
  ResumableJobSummary summary{"id", "/in.mkv", "/out.mkv", "strong"};
  EXPECT_EQ(serialize_job_summary(summary),
            R"({"job_id":"id","input_path":"/in.mkv","output_path":"/out.mkv","preset":"strong"})");
}

TEST(JobRecordList, IsAJsonArray) {
  EXPECT_EQ(serialize_job_records({}), "[]");
  auto text = serialize_job_records({sample_record(), sample_record()});
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  EXPECT_NE(text.find("},{"), std::string::npos);
}

// The writers put records straight into one text; the bytes must be those of the record's JSON
// tree dumped by nlohmann (UTF-8 kept, bad bytes replaced), as they have always been.
TEST(JobRecordJson, SameBytesAsTheTreeOnTrickyTexts) {
  // The third text needs its explicit length of 7, or the string would end at the NUL. The cut
  // text lacks the last byte of a three-byte character, and the surrogate is not valid UTF-8
  // either.
  const std::string tricky[] = {
      "/films/a \"b\".mkv",
      "C:\\films\\x.mkv",
      std::string("nul\0\x01\x1f\x7f", 7),
      "\b\t\n\f\r",
      "é ✓ 𝄞",
      "/films/\xff\xfe.mkv",
      "cut \xe2\x9c",
      "\xed\xa0\x80 surrogate",
      "",
  };
  const auto tree_bytes = [](const nlohmann::ordered_json& tree) {
    // Indent -1 gives compact output, false keeps non-ASCII text unescaped, and `replace` avoids
    // the exception that bad UTF-8 would raise.
    return tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::vector<JobRecord> records;
  for (const std::string& text : tricky) {
    JobRecord record = sample_record();
    record.job_id = text;
    record.settings.input_path = "/in/" + text;
    record.settings.output_path = text + ".out";
    record.settings.preset = text;
    record.settings.listening_mode = text;
    // Stored once with its optionals empty and again below with all of them set, so nine texts
    // give 18 records.
    records.push_back(record);
    record.status = JobStatus::Processing;
    record.progress = 12.5;
    record.message = text;
    record.error = "Failed: " + text;
    // Written as a subtraction because 2147483648 doesn't fit an int, so negating that literal
    // would not give an int.
    record.settings.boost_offset = -2147483647 - 1;
    record.settings.dialogue_boost = 2147483647;
    record.settings.audio_stream_index = 18446744073709551615ull;
    record.resumable = true;
    records.push_back(record);
  }
  std::string list = "[";
  for (const JobRecord& record : records) {
    const std::string expected = tree_bytes(job_record_to_json(record));
    EXPECT_EQ(serialize_job_record(record), expected);
    // The size is 1 while the list holds just its bracket, so the first record gets no comma.
    if (list.size() > 1) list += ',';
    list += expected;
  }
  EXPECT_EQ(serialize_job_records(records), list + "]");

  for (const std::string& text : tricky) {
    const ResumableJobSummary summary{text, "/in/" + text, text + ".out", text};
    // An ordered tree keeps insertion order, so these assignments set the expected key order.
    nlohmann::ordered_json tree;
    tree["job_id"] = summary.job_id;
    tree["input_path"] = summary.input_path;
    tree["output_path"] = summary.output_path;
    tree["preset"] = summary.preset;
    EXPECT_EQ(serialize_job_summary(summary), tree_bytes(tree));
  }
}

TEST(CloneJobRecord, IsAnEqualIndependentCopy) {
  JobRecord record = sample_record();
  record.message = "x";
  JobRecord copy = clone_job_record(record);
  EXPECT_EQ(copy, record);
  // Appending through the copy would change the original too if they shared the string.
  copy.message->append("y");
  EXPECT_EQ(*record.message, "x");
}

}  // namespace
}  // namespace qdrc
