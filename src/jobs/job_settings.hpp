// What the page chose for one job at intake: the one value that the job's record, the run's
// input and the resume-state file each hold whole, so that a per-job setting is declared here
// once and travels from the request to the encode (and back from a resume) as one value.
//
// A plain value; the JSON forms (the record the page reads, the resume-state file) still write
// its members as flat keys of their own tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qdrc {

struct JobSettings {
  std::string input_path;   // validated and absolute
  std::string output_path;  // the output's name (output_names.hpp), absolute
  std::string preset;       // as sent; parsed only when the job is processed
  std::int32_t dialogue_boost = 50;
  std::int32_t boost_offset = 0;
  std::string listening_mode = "surround";
  // Absent: the probe's default stream. A resume-state file holds the stream the run chose.
  std::optional<std::uint64_t> audio_stream_index;

  friend bool operator==(const JobSettings&, const JobSettings&) = default;
};

}  // namespace qdrc
