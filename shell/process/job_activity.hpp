// What the shell asks of the core's jobs, answered from the command layer's state: whether the
// core is working on a job at the moment, for what must not happen meanwhile (an update's
// install, and the restart that ends the program: it would stop the job, and a job in its first
// pass leaves nothing to resume), and whether a path is a job's output (the only files the
// opener opens). The application hands these to the plugins as their CoreLink.
#pragma once

#include <string_view>

#include "commands/commands.hpp"
#include "shell/transport/core_link.hpp"

namespace qdrc::shell {

// True while a job is probing or processing, a run holds a job, or the queue runs and is not
// paused (it starts its next job at once). A queue paused between jobs works on none. Takes the
// manager's locks; safe from any thread.
bool job_being_worked_on(const AppState& state);

// True when `path` is the output path of a job of the queue (exact text). Takes the manager's
// lock; safe from any thread.
bool is_job_output_path(const AppState& state, std::string_view path);

// The plugins' view of `state`: the two questions above and its runner.
CoreLink core_link_over(AppStatePtr state);

}  // namespace qdrc::shell
