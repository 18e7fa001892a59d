// The shell plugin: runs the declared sidecars (ffmpeg, ffprobe beside the program) for the
// page, without a shell, and kills what it started.
//
// execute {program, args, options: {sidecar}}: only the programs of the grant's scope, only with
// the argument lists of acl/execute_args.hpp (and those pass the same deny list as the program's
// own runs), at most a few at once, standard input at its end from the start. Answers
// {"code": exit code or null, "signal": number or null, "stdout": text, "stderr": text} when
// the run ends. kill {pid}: only processes this plugin started. The exit hook kills every
// process the plugin still runs; the program's own FFmpeg runs are not among them.
#pragma once

#include "shell/plugin.hpp"
#include "shell/shell_runtime.hpp"

namespace qdrc::shell {

Plugin make_shell_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
