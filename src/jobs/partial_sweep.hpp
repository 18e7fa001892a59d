// The partial files this program leaves beside outputs when a run ends without cleaning up (the
// program was killed, or the machine went down), and their sweep.
//
// A partial's name is made and known again by output_names.hpp (program_partial_tag). Only a
// regular file of exactly that shape counts as the program's own; anything else in the folder
// (other names, folders, links) is never touched. A partial whose job is still known (queued,
// running, or resumable from its state file) stays. The sweep is a set of plain file calls on
// one folder; the caller runs it on that folder's file-call lane.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "jobs/manager.hpp"

namespace qdrc {

// Removes from `folder` every regular file of the partial shape whose tag is not in `kept_tags`,
// except the one named `keep_name`. Failures are ignored: a leftover only costs disk space.
void remove_orphaned_partials(const std::string& folder, const std::string& keep_name,
                              const std::set<std::string>& kept_tags);

// The job tags whose partial files may still be wanted: of the jobs queued, running or
// resumable, here or in the data folder's state files. None when the state files cannot be
// listed in time: then no partial of another job is known to be unwanted.
Task<std::optional<std::set<std::string>>> partial_tags_in_use(const JobManager& manager,
                                                               std::filesystem::path data_dir);

}  // namespace qdrc
