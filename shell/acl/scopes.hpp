// The scope checks that plugins apply to a command that passed the table, with the texts the
// page receives when a call is outside its scope.
//
// Each takes the scopes exactly as the invoke check handed them over (InvokePass), so a plugin
// never consults the table itself. Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"

namespace qdrc::shell::acl {

struct ScopeRefusal {
  std::string message;
  friend bool operator==(const ScopeRefusal&, const ScopeRefusal&) = default;
};

template <class T>
using ScopeResult = Expected<T, ScopeRefusal>;

// The opener's open_url: the URL must match an allow entry {"url": pattern} of the global or a
// command scope and no deny entry. Patterns are wildcards ("*" any run) over the URL with its
// scheme lower-cased; a URL with white space or control characters matches nothing.
// Refusal: "Not allowed to open url {url}{ with {with}}" — the second part only when `with`
// (the program the page asked to open it with) is given.
ScopeResult<void> check_open_url(const std::optional<nlohmann::json>& global_scope,
                                 const std::vector<nlohmann::json>& command_scopes,
                                 std::string_view url,
                                 std::optional<std::string_view> with = std::nullopt);

// True when `path` is the output path of one of the queue's jobs (exact text). The shell
// answers it from the job manager at the time of the call.
using JobOutputQuery = std::function<bool(std::string_view path)>;

// The variable that the open_path scope's allow entry names: {"path": "$JOB_OUTPUT"} admits the
// output path of every job of the queue.
inline constexpr std::string_view kJobOutputVariable = "$JOB_OUTPUT";

// The opener's open_path: admitted when an allow entry admits it (the job-output entry through
// `is_job_output`, any other entry {"path": p} by exact text) and no deny entry names it.
// Refusal: "Not allowed to open path {path}".
ScopeResult<void> check_open_path(const std::vector<nlohmann::json>& command_scopes,
                                  std::string_view path, const JobOutputQuery& is_job_output);

// What the shell plugin's execute may run, as scope 1 declares it.
struct AllowedProgram {
  std::string name;  // "binaries/ffprobe"
  bool sidecar = false;
  std::string file_name;  // the executable's file name beside the program: "ffprobe"
};

// The shell plugin's execute: `program` as the page sent it, `sidecar` its sidecar option, `args`
// its argument list. An allow entry {"name", "sidecar", "args"} admits it when the name and the
// sidecar flag match and the arguments are admitted ("args": true any list, false none, an
// array of texts exactly that list) and no deny entry {"name"} names the program.
// Refusal: "program not allowed on the configured shell scope: {program}".
ScopeResult<AllowedProgram> check_execute(const std::vector<nlohmann::json>& command_scopes,
                                          std::string_view program, bool sidecar,
                                          const std::vector<std::string>& args);

// The file name of a declared sidecar: the part after the last "/" ("binaries/ffmpeg" ->
// "ffmpeg").
std::string sidecar_file_name(std::string_view declared);

}  // namespace qdrc::shell::acl
