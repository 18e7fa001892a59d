// The job records by id, in insertion order, with the bookkeeping kept beside each record.
//
// Contract for callers:
// - Not synchronised: the one JobMap of the program is the JobManager's, read and changed only
//   under its jobs lock (manager.hpp). A test may build one of its own.
// - Insertion order is kept (listings and the runner's order of work follow it); inserting
//   under an existing id replaces that record in place.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jobs/output_place.hpp"
#include "jobs/records.hpp"

namespace qdrc {

// A record and the bookkeeping kept beside it (never serialised).
struct JobEntry {
  JobRecord record;
  // Renewed by every change of the job's stage (a status or message update, cancel, failure,
  // edit, re-insertion). A progress value computed for an older stage is dropped, so a late
  // progress task cannot move a finished or cancelled job back.
  std::uint64_t stage = 0;
  // What record.settings.output_path names, resolved before the record went in (see
  // output_place.hpp). Empty for a record put in without one: its output is then compared by its
  // text.
  OutputPlace output_place;
};

class JobMap {
 public:
  using const_iterator = std::list<JobEntry>::const_iterator;

  JobEntry* find(std::string_view job_id);
  const JobEntry* find(std::string_view job_id) const;
  // Inserts at the end, or replaces the entry with the same id where it stands.
  JobEntry& insert(JobEntry entry);
  bool erase(std::string_view job_id);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Copies of all records / of the pending ones, in the map's order.
  std::vector<JobRecord> records() const;
  std::vector<JobRecord> pending_records() const;

 private:
  std::list<JobEntry> entries_;
  std::unordered_map<std::string, std::list<JobEntry>::iterator> index_;
};

// The job, queued or running, other than `except_id`, whose output is `place`; none when no
// such job. The rule of intake and of a resumed job: one job per output.
const JobRecord* job_writing(const JobMap& jobs, const OutputPlace& place,
                             std::string_view except_id = {});

}  // namespace qdrc
