// The names of a job's files, all made here: the output, "{stem}.quillbrook-drc.{ext}" beside
// the input or in the folder the page chose; the partial file an encode writes before the checked
// output takes that name, "{stem}.quillbrook-drc.part-{tag}-{run}.{ext}"; and how the sweep knows
// a partial's name again. output_place.hpp compares what two output names point at;
// partial_files.hpp and partial_sweep.hpp remove partials.
//
// Pure text functions, any thread, except derive_output_path, which checks the folder the output
// goes to (it may block as long as that folder's mount does not answer). Failures are AppError
// values of kind Path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc {

// "{stem}.quillbrook-drc.{ext}" (ext "mkv" when the input has none, or one that would select
// a playlist or segmenting muxer: m3u8, mpd, chk, xml) in `output_dir` when given
// (after check_output_dir; the folder text is used as given), else beside the input (whose
// folder must be writable). Neither checks nor creates the output file.
Result<std::string> derive_output_path(std::string_view input_path,
                                       std::optional<std::string_view> output_dir);

// The longest file name the file systems take, and how much longer than the output's name the
// name of the encode's temporary file is (".part-{8 hex}-{8 hex}", partial_output_path).
inline constexpr std::size_t kFileNameMaxBytes = 255;
inline constexpr std::size_t kPartialNameExtraBytes = 23;

// The output file name alone, "{stem}.quillbrook-drc.{ext}", as derive_output_path makes it.
// A name whose temporary file's name would pass kFileNameMaxBytes is refused (Path "The file
// name is too long for its output: ..."), here and by derive_output_path.
Result<std::string> output_name_for_input(std::string_view input_path);

// The temporary file an encode writes before it is renamed over `output_path`: the same folder
// and extension, "{name}.part-{id}-{run}.{ext}", {id} the job's tag (partial_job_tag) and
// {run} the run's tag (8 hex digits; a tag of another shape is left out).
std::string partial_output_path(const std::string& output_path, const std::string& job_id,
                                const std::string& run_tag);

// The folder the output's partials lie in: the output's folder with its final "/", "." for a
// bare name.
std::string partial_folder(const std::string& output_path);

// 8 random hex digits, fresh for each run.
std::string new_run_tag();

// True for the name of a partial file of this job and output, from any run.
bool is_partial_of_job(std::string_view file_name, const std::string& output_path,
                       const std::string& job_id);

// The hex digits of the job id that name its partial files: at most 8, "0" when there is none.
// Only hex digits, so the name passes the argument deny list whatever the id holds.
std::string partial_job_tag(std::string_view job_id);

// The job tag of a file name of the program's partial shape,
// "{stem}.quillbrook-drc.part-{tag}[-{run}]{.ext}" ({tag} up to 8 hex digits, {run} 8); none for
// any other name.
std::optional<std::string> program_partial_tag(std::string_view file_name);

}  // namespace qdrc
