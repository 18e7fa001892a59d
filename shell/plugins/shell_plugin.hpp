// The shell plugin: runs the declared sidecars (ffmpeg, ffprobe beside the program) for the
// page, without a shell, through the program's own runner.
//
// execute {program, args, options: {sidecar}}: only the programs of the grant's scope, only with
// the argument lists of acl/execute_args.hpp (and those pass the same deny list as the program's
// own runs), at most a few at once, standard input at its end from the start, and within the
// runner's query time limit (a run still going then is stopped and the call rejected with the
// runner's words). Answers {"code": exit code or null, "signal": number or null, "stdout": text,
// "stderr": text} when the run ends. kill {pid} is refused: execute answers only when its run
// has ended, so no process of the page's is left to kill.
#pragma once

#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

Plugin make_shell_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
