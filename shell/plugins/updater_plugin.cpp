#include "shell/plugins/updater_plugin.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text/text.hpp"
#include "shell/context/app_context.hpp"
#include "shell/transport/core_link.hpp"
#include "shell/transport/plugin_commands.hpp"
#include "shell/transport/shell_runtime.hpp"
#include "shell/updater/install.hpp"

namespace qdrc::shell {
namespace {

using updater::DownloadedPackage;
using updater::UpdateOffer;
using updater::Updater;

// One offered update, known to the page by its resource id.
struct UpdateResource {
  UpdateOffer offer;
  std::mutex mutex;
  std::optional<DownloadedPackage> package;  // after "download"
};

struct State {
  std::shared_ptr<const Updater> updater;
  std::string unavailable;  // why there is no updater
  JobsBusy jobs_busy;       // empty: no job ever holds an install

  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::uint64_t, std::shared_ptr<UpdateResource>> resources;
  std::uint64_t next_rid = 1;
  int workers = 0;
  bool transfer_busy = false;  // a download or install is under way
  std::atomic<bool> cancel{false};
};

// Runs `work` on a thread of its own, counted so that exit can wait for it. False when no
// thread could be started (the work did not run).
bool spawn(const std::shared_ptr<State>& state, std::function<void()> work) {
  {
    std::lock_guard lock(state->mutex);
    ++state->workers;
  }
  try {
    std::thread([state, work = std::move(work)] {
      work();
      std::lock_guard lock(state->mutex);
      --state->workers;
      state->idle.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(state->mutex);
    --state->workers;
    return false;
  }
}

constexpr const char* kNoThread = "The updater could not start its work (no thread available)";

// `raw` is the feed document, moved in rather than copied: it came from outside. Its version and
// date are shown in a line of the page, so a feed's text of any length reaches it cut to a
// readable size (as the messages quote it), in the answer's fields and in the document alike.
nlohmann::json offer_json(std::uint64_t rid, const UpdateOffer& offer, nlohmann::json raw,
                          const Updater& updater) {
  nlohmann::json answer = nlohmann::json::object();
  answer["rid"] = rid;
  answer["currentVersion"] = updater.config().current_version;
  // Without "v": the page writes its own.
  answer["version"] = quoted_excerpt(to_string(offer.version));
  answer["date"] =
      offer.pub_date ? nlohmann::json(quoted_excerpt(*offer.pub_date)) : nlohmann::json(nullptr);
  for (const char* key : {"version", "pub_date"}) {
    if (auto it = raw.find(key); it != raw.end() && it->is_string()) {
      *it = quoted_excerpt(it->get_ref<const std::string&>());
    }
  }
  answer["body"] = offer.notes ? nlohmann::json(*offer.notes) : nlohmann::json(nullptr);
  answer["rawJson"] = std::move(raw);
  return answer;
}

// Sends the download's progress to the page channel. Chunks are gathered for up to 100 ms so
// that a large package does not flood the page; the sums are the same. What is gathered is
// passed on at the next tick too, so that a transfer that stalls shows what did arrive.
class ChannelProgress {
 public:
  explicit ChannelProgress(Channel channel) : channel_(std::move(channel)) {}

  updater::DownloadEvents events() {
    updater::DownloadEvents e;
    e.started = [this](std::optional<std::uint64_t> length) {
      nlohmann::json data = nlohmann::json::object();
      if (length) data["contentLength"] = *length;
      channel_.send({{"event", "Started"}, {"data", data}});
      last_ = std::chrono::steady_clock::now();
    };
    e.chunk = [this](std::uint64_t n) {
      pending_ += n;
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ >= std::chrono::milliseconds(100)) {
        flush();
        last_ = now;
      }
    };
    e.tick = [this] {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ >= std::chrono::milliseconds(100)) {
        flush();
        last_ = now;
      }
    };
    e.finished = [this] {
      flush();
      channel_.send({{"event", "Finished"}});
    };
    return e;
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    channel_.send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  Channel channel_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The plugin's state, for a call it can take: refused when there is no updater (with why),
// then when the arguments are no object (none at all is an empty one).
auto updater_state(std::shared_ptr<State> state) {
  return [state = std::move(state)](const PluginCall& call) -> ArgRead<std::shared_ptr<State>> {
    if (!state->updater) return ArgRefusal{state->unavailable};
    if (!call.args.is_object() && !call.args.is_null()) {
      return ArgRefusal{invalid_args_text("args", call.command, "expected an object")};
    }
    return state;
  };
}

// The offered update that "rid" names.
auto update_resource(std::shared_ptr<State> state) {
  return [state = std::move(state)](
             const PluginCall& call) -> ArgRead<std::shared_ptr<UpdateResource>> {
    const nlohmann::json* rid = find_arg(call.args, "rid");
    if (rid == nullptr || !rid->is_number_integer() || rid->get<std::int64_t>() < 0) {
      return ArgRefusal{
          invalid_args_text("rid", call.command, "expected the resource id of an update")};
    }
    std::lock_guard lock(state->mutex);
    const auto found = state->resources.find(rid->get<std::uint64_t>());
    if (found == state->resources.end()) {
      return ArgRefusal{"The update resource " + rid->dump() +
                        " is unknown; check for updates again"};
    }
    return found->second;
  };
}

// The page channel "onEvent" that hears a download's progress.
ArgRead<Channel> progress_channel(const PluginCall& call) {
  std::optional<Channel> channel;
  const nlohmann::json* given = find_arg(call.args, "onEvent");
  if (given != nullptr && call.channel_from) channel = call.channel_from(*given);
  if (!channel) return ArgRefusal{invalid_args_text("onEvent", call.command, "expected a channel")};
  return *channel;
}

void check(PluginCall& call, const std::shared_ptr<State>& state) {
  Responder responder = call.responder;
  const bool started = spawn(state, [state, responder] {
    auto offer = state->updater->check(&state->cancel);
    if (!offer) return responder.reject(app_error_message(offer.error()));
    if (!*offer) return responder.resolve(nullptr);
    // The page keeps the feed document; the download needs only the offer's fields.
    nlohmann::json raw = std::exchange((*offer)->raw, nullptr);
    auto resource = std::make_shared<UpdateResource>();
    resource->offer = std::move(**offer);
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(state->mutex);
      rid = state->next_rid++;
      state->resources[rid] = resource;
    }
    responder.resolve(offer_json(rid, resource->offer, std::move(raw), *state->updater));
  });
  if (!started) responder.reject(kNoThread);
}

bool jobs_busy(const State& state) {
  return state.jobs_busy && state.jobs_busy();
}

Status run_transfer(State& state, UpdateResource& resource, const std::optional<Channel>& channel,
                    bool wants_install) {
  const Updater& u = *state.updater;
  std::lock_guard lock(resource.mutex);
  if (wants_install) {
    // A system install, or one while a job runs, is refused before anything is fetched.
    if (auto target = u.install_target(); !target) return std::move(target).error();
    if (jobs_busy(state)) return AppError::other(kJobsActiveUpdateText);
  }
  if (channel) {
    resource.package.reset();
    ChannelProgress progress(*channel);
    auto package = u.download(resource.offer, progress.events(), &state.cancel);
    if (!package) return std::move(package).error();
    resource.package.emplace(std::move(*package));
  }
  if (!wants_install) return {};
  if (!resource.package) {
    return AppError::other("The update has not been downloaded; download it first");
  }
  // Asked again: a job may have been started while the package was downloading, and the
  // restart that follows an install would end it.
  if (jobs_busy(state)) {
    resource.package.reset();
    return AppError::other(kJobsActiveUpdateText);
  }
  const Status installed = u.install(*resource.package, &state.cancel);
  resource.package.reset();  // deleted either way: a failed package is never retried
  return installed;
}

// A download (when `channel` is given, which hears its progress), an install, or both.
void transfer(PluginCall& call, const std::shared_ptr<State>& state,
              std::shared_ptr<UpdateResource> resource, std::optional<Channel> channel,
              bool wants_install) {
  {
    std::lock_guard lock(state->mutex);
    if (state->transfer_busy) {
      call.responder.reject("An update is already being downloaded or installed");
      return;
    }
    state->transfer_busy = true;
  }
  Responder responder = call.responder;
  const bool started = spawn(state, [state, resource, channel, responder, wants_install] {
    Status outcome = run_transfer(*state, *resource, channel, wants_install);
    {
      // Free before answering, so that the page's next call is not refused as overlapping.
      std::lock_guard lock(state->mutex);
      state->transfer_busy = false;
    }
    if (outcome) {
      responder.resolve(nullptr);
    } else {
      responder.reject(app_error_message(outcome.error()));
    }
  });
  if (!started) {
    std::lock_guard lock(state->mutex);
    state->transfer_busy = false;
    responder.reject(kNoThread);
  }
}

// The four commands, each read first by updater_state.
CommandTable updater_commands(const std::shared_ptr<State>& state) {
  using ResourcePtr = std::shared_ptr<UpdateResource>;
  using StatePtr = std::shared_ptr<State>;
  return CommandTable(
      "updater", {
                     plugin_command(
                         "check", [](PluginCall& call, const StatePtr& s) { check(call, s); },
                         updater_state(state)),
                     plugin_command(
                         "download",
                         [](PluginCall& call, const StatePtr& s, ResourcePtr r, Channel channel) {
                           transfer(call, s, std::move(r), std::move(channel), false);
                         },
                         updater_state(state), update_resource(state), progress_channel),
                     plugin_command(
                         "install",
                         [](PluginCall& call, const StatePtr& s, ResourcePtr r) {
                           transfer(call, s, std::move(r), std::nullopt, true);
                         },
                         updater_state(state), update_resource(state)),
                     plugin_command(
                         "download_and_install",
                         [](PluginCall& call, const StatePtr& s, ResourcePtr r, Channel channel) {
                           transfer(call, s, std::move(r), std::move(channel), true);
                         },
                         updater_state(state), update_resource(state), progress_channel),
                 });
}

void wait_for_workers(State& state) {
  state.cancel = true;
  std::unique_lock lock(state.mutex);
  // Transfers notice the cancellation within about a second, and so does a wait for the
  // prefix's lock; an install under way is let finish.
  state.idle.wait_for(lock, std::chrono::seconds(30), [&state] { return state.workers == 0; });
}

Plugin plugin_over(std::shared_ptr<State> state) {
  Plugin plugin;
  plugin.name = "updater";
  plugin.handle = updater_commands(state).handler();
  plugin.on_exit = [state] { wait_for_workers(*state); };
  return plugin;
}

Plugin unavailable_plugin(std::string why) {
  auto state = std::make_shared<State>();
  state->unavailable = std::move(why);
  return plugin_over(std::move(state));
}

}  // namespace

Plugin make_updater_plugin(updater::UpdaterConfig config, JobsBusy jobs_busy) {
  auto made = Updater::create(std::move(config));
  if (!made) return unavailable_plugin(app_error_message(made.error()));
  auto state = std::make_shared<State>();
  state->updater = std::move(*made);
  state->jobs_busy = std::move(jobs_busy);
  // Folders that earlier updates left behind; the program they held has been restarted.
  (void)spawn(state, [state] {
    if (auto folder = state->updater->install_target()) {
      updater::remove_previous_versions(*folder);
    }
  });
  return plugin_over(std::move(state));
}

Plugin make_updater_plugin(const std::vector<std::string>& endpoints, std::string pubkey,
                           std::string current_version) {
  updater::UpdaterConfig config = updater::build_updater_config(std::move(current_version));
  if (endpoints.size() != 1) {
    return unavailable_plugin("The updater needs exactly one update endpoint; " +
                              std::to_string(endpoints.size()) + " are configured");
  }
  config.endpoint = endpoints.front();
  config.pubkey = std::move(pubkey);
  return make_updater_plugin(std::move(config));
}

Plugin make_updater_plugin(const nlohmann::json& updater_settings, std::string current_version) {
  std::vector<std::string> endpoints;
  std::string pubkey;
  if (updater_settings.is_object()) {
    if (const auto it = updater_settings.find("endpoints");
        it != updater_settings.end() && it->is_array()) {
      for (const auto& endpoint : *it) {
        endpoints.push_back(endpoint.is_string() ? endpoint.get<std::string>() : std::string());
      }
    }
    if (const auto it = updater_settings.find("pubkey");
        it != updater_settings.end() && it->is_string()) {
      pubkey = it->get<std::string>();
    }
  }
  return make_updater_plugin(endpoints, std::move(pubkey), std::move(current_version));
}

Plugin make_updater_plugin(const std::vector<std::string>& endpoints, std::string pubkey,
                           std::string current_version, const std::filesystem::path& executable,
                           JobsBusy jobs_busy) {
  if (endpoints.size() != 1) {
    return unavailable_plugin("The updater needs exactly one update endpoint; " +
                              std::to_string(endpoints.size()) + " are configured");
  }
  updater::UpdaterConfig config = updater::build_updater_config(std::move(current_version));
  config.endpoint = endpoints.front();
  config.pubkey = std::move(pubkey);
  // A program outside an install folder keeps the updater's own answer for why it cannot
  // update (asked when an install is requested).
  if (auto folder = updater::install_folder_of(executable)) config.install_folder = *folder;
  return make_updater_plugin(std::move(config), std::move(jobs_busy));
}

Plugin make_updater_plugin(const UpdaterSettings& settings,
                           const std::shared_ptr<ShellRuntime>& runtime) {
  // The core's link is set once, on the main thread, before the page can ask for anything.
  JobsBusy jobs_busy = [weak = std::weak_ptr<ShellRuntime>(runtime)] {
    const auto rt = weak.lock();
    return rt && rt->core().working_on_a_job();
  };
  return make_updater_plugin(settings.endpoints, settings.pubkey, runtime->about.version,
                             runtime->about.executable, std::move(jobs_busy));
}

}  // namespace qdrc::shell
