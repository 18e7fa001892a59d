// Whether the core is working on a job at the moment, for what must not happen meanwhile: an
// update's install, and the restart that ends the program (it would stop the job; a job in its
// first pass leaves nothing to resume).
#pragma once

#include "commands/commands.hpp"

namespace qdrc::shell {

// The text of a refusal while a job is being worked on (the page shows the same text when it
// refuses an update itself).
inline constexpr const char* kJobsActiveUpdateText =
    "Finish or cancel active jobs before updating.";
inline constexpr const char* kJobsActiveRestartText =
    "Finish or cancel active jobs before restarting.";

// True while a job is probing or processing, a run holds a job, or the queue runs and is not
// paused (it starts its next job at once). A queue paused between jobs works on none. Takes the
// manager's locks; safe from any thread.
bool job_being_worked_on(const AppState& state);

}  // namespace qdrc::shell
