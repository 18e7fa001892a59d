// The "updater" plugin: the page's "plugin:updater|check", "download", "install" and
// "download_and_install".
//
//   check {}                       -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download {rid, onEvent}        -> null once the package is downloaded and its signature
//                                     verified (kept for a later install)
//   install {rid}                  -> null once the downloaded package is installed
//   download_and_install {rid, onEvent} -> null once downloaded, verified and installed
// `onEvent` is a page channel that receives, in order, {"event":"Started","data":
// {"contentLength":n}} (n absent when the server gave no size), {"event":"Progress","data":
// {"chunkLength":n}} (bytes since the previous message) and {"event":"Finished"}. Failures
// reject with the error's text. The page cannot change the endpoint, headers or target: the
// feed address and key are the build's.
//
// Threads: `handle` runs on the main thread and only starts work; checks, downloads and installs
// run on threads of their own and answer through the Responder. One download or install runs at
// a time. `on_exit` cancels running transfers and waits for the threads (an install under way
// is finished, not interrupted).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/context/app_context.hpp"
#include "shell/transport/plugin.hpp"
#include "shell/updater/updater.hpp"

namespace qdrc::shell {

struct ShellRuntime;

// The plugin as start-up makes it: the configuration's updater settings (endpoints, pubkey),
// the program's version and the real path of its executable, recorded at start-up, whose
// folder is the install folder; its installs are held by the core's jobs.
Plugin make_updater_plugin(const UpdaterSettings& settings,
                           const std::shared_ptr<ShellRuntime>& runtime);

// Whether a job is being worked on at the moment (called from the plugin's threads). While it
// says so, an install is refused with "Finish or cancel active jobs before updating.", when it
// is asked for and again right before the package is installed: a job started during the
// download would be ended by the restart that follows.
using JobsBusy = std::function<bool()>;

// The same from plain values (the form the tests use).
Plugin make_updater_plugin(const std::vector<std::string>& endpoints, std::string pubkey,
                           std::string current_version, const std::filesystem::path& executable,
                           JobsBusy jobs_busy = {});

// The plugin over a complete updater configuration. A configuration that does not make an
// updater (a bad key, an http endpoint) gives a plugin whose every command rejects with why.
Plugin make_updater_plugin(updater::UpdaterConfig config, JobsBusy jobs_busy = {});

// The plugin over the configuration's updater settings: exactly one endpoint is asked (any
// other count leaves the plugin rejecting every command); limits and trust are the build's.
Plugin make_updater_plugin(const std::vector<std::string>& endpoints, std::string pubkey,
                           std::string current_version);

// The same from the configuration's updater section ({"endpoints": [url], "pubkey": key, ...})
// and the program's version; limits and trust come from the build settings.
Plugin make_updater_plugin(const nlohmann::json& updater_settings, std::string current_version);

}  // namespace qdrc::shell
