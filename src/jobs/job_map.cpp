/*
 * Keeps the entries in a list, which holds their order, and finds them through a hash index of
 * list iterators by id. The two must change together, as insert and erase do. List iterators stay
 * valid while other entries come and go, so the index needs no repair.
 */
#include "jobs/job_map.hpp"

#include <iterator>

namespace qdrc {

JobEntry* JobMap::find(std::string_view job_id) {
  auto it = index_.find(std::string(job_id));
  return it == index_.end() ? nullptr : &*it->second;
}

const JobEntry* JobMap::find(std::string_view job_id) const {
  auto it = index_.find(std::string(job_id));
  return it == index_.end() ? nullptr : &*it->second;
}

JobEntry& JobMap::insert(JobEntry entry) {
  auto it = index_.find(entry.record.job_id);
  if (it != index_.end()) {
    *it->second = std::move(entry);
    return *it->second;
  }
  // The key is copied before the entry is moved from, since the move may empty its id.
  std::string key = entry.record.job_id;
  entries_.push_back(std::move(entry));
  auto pos = std::prev(entries_.end());
  index_.emplace(std::move(key), pos);
  return *pos;
}

bool JobMap::erase(std::string_view job_id) {
  auto it = index_.find(std::string(job_id));
  if (it == index_.end()) return false;
  // The list node goes first, because its iterator is read from the index entry erased next.
  entries_.erase(it->second);
  index_.erase(it);
  return true;
}

std::vector<JobRecord> JobMap::records() const {
  std::vector<JobRecord> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(clone_job_record(entry.record));
  return out;
}

std::vector<JobRecord> JobMap::pending_records() const {
  std::vector<JobRecord> out;
  for (const auto& entry : entries_) {
    if (entry.record.status == JobStatus::Pending) out.push_back(clone_job_record(entry.record));
  }
  return out;
}

const JobRecord* job_writing(const JobMap& jobs, const OutputPlace& place,
                             std::string_view except_id) {
  for (const JobEntry& entry : jobs) {
    const JobRecord& record = entry.record;
    if (record.status != JobStatus::Pending && !is_active_status(record.status)) continue;
    // An empty except_id leaves no job out.
    if (!except_id.empty() && record.job_id == except_id) continue;
    // A record put in without a place is compared by its text, made the same way by intake.
    const bool resolved = !entry.output_place.path.empty();
    if (same_output(
            resolved ? entry.output_place : output_place_of_text(record.settings.output_path),
            place)) {
      // Points into the map, so it holds only until that entry is erased.
      return &record;
    }
  }
  return nullptr;
}

}  // namespace qdrc
