// The records by id: insertion order, replacement in place, and the copies for listings.
#include <gtest/gtest.h>

#include "jobs/job_map.hpp"

namespace qdrc {
namespace {

// Sets the id and status alone; the other fields, the output place among them, keep their
// defaults.
JobEntry entry(std::string id, JobStatus status = JobStatus::Pending) {
  JobEntry e;
  e.record.job_id = std::move(id);
  e.record.status = status;
  return e;
}

// Reduces records to their ids, so one comparison checks both which records are there and their
// order.
std::vector<std::string> ids(const std::vector<JobRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.job_id);
  return out;
}

TEST(JobMap, KeepsInsertionOrderAndReplacesInPlace) {
  JobMap map;
  for (auto id : {"c", "a", "b"}) map.insert(entry(id));
  EXPECT_EQ(ids(map.records()), (std::vector<std::string>{"c", "a", "b"}));

  JobEntry replacement = entry("a", JobStatus::Completed);
  replacement.record.settings.preset = "strong";
  // Inserting under a known id swaps the entry but keeps its position: "a" stays between "c" and
  // "b", and the size stays 3.
  map.insert(replacement);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(ids(map.records()), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(map.find("a")->record.settings.preset, "strong");

  EXPECT_TRUE(map.erase("c"));
  EXPECT_FALSE(map.erase("c"));
  EXPECT_EQ(map.find("c"), nullptr);
  // Erasing gives up the position, so "c" returns at the end instead of the front.
  map.insert(entry("c"));
  EXPECT_EQ(ids(map.records()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(JobMap, PendingRecordsInOrder) {
  JobMap map;
  map.insert(entry("1", JobStatus::Completed));
  map.insert(entry("2"));
  map.insert(entry("3", JobStatus::Failed));
  map.insert(entry("4", JobStatus::Cancelled));
  map.insert(entry("5"));
  map.insert(entry("6", JobStatus::Processing));
  // Only Pending counts: the running job "6" is left out just like the finished ones, and the rest
  // keep their insertion order.
  EXPECT_EQ(ids(map.pending_records()), (std::vector<std::string>{"2", "5"}));

  JobMap finished;
  finished.insert(entry("1", JobStatus::Completed));
  finished.insert(entry("2", JobStatus::Failed));
  EXPECT_TRUE(finished.pending_records().empty());
  EXPECT_TRUE(JobMap().records().empty());
}

TEST(JobWriting, AQueuedOrRunningJobOtherThanTheOneAsked) {
  const std::string output = "/films/a.quillbrook-drc.mkv";
  // The list type is spelled out because nested braces alone give the loop no type to deduce.
  for (auto [status, writes] : std::initializer_list<std::pair<JobStatus, bool>>{
           {JobStatus::Pending, true},
           {JobStatus::Probing, true},
           {JobStatus::Processing, true},
           {JobStatus::Completed, false},
           {JobStatus::Failed, false},
           {JobStatus::Cancelled, false},
       }) {
    JobMap map;
    JobEntry writer = entry("a", status);
    writer.record.settings.output_path = output;
    // Put in without a place: compared by its text, "." segments and all made normal.
    map.insert(writer);
    const OutputPlace place = output_place_of_text("/films/./a.quillbrook-drc.mkv");
    // A job counts as writing while it is queued, probing or processing; once it has completed,
    // failed or been cancelled, its output path is free for another job.
    const JobRecord* found = job_writing(map, place);
    EXPECT_EQ(found != nullptr, writes) << job_status_name(status);
    if (found != nullptr) {
      EXPECT_EQ(found->job_id, "a");
    }
    // The third argument names the job that is asking, so a job does not collide with its own
    // output.
    EXPECT_EQ(job_writing(map, place, "a"), nullptr) << job_status_name(status);
    // Another file in the same folder is no match, whatever the status.
    EXPECT_EQ(job_writing(map, output_place_of_text("/films/b.quillbrook-drc.mkv")), nullptr);
  }
}

}  // namespace
}  // namespace qdrc
