// The process plugin: restart (after an update) ends the loop as closing the window does
// (exit hooks, queue shut down) and then execs the program's own executable again, by the
// real path taken at start-up, with no arguments. exit ends the loop with the given code.
#pragma once

#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

Plugin make_process_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
