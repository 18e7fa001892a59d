// The command table and the invoke handler. Each entry names a command and starts its task: the
// frame with the command's argument readers, in the order the command reads them, and its body.
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/commands.hpp"

namespace qdrc {

namespace {

using StartCommand = Task<void> (*)(CommandCall);

// One row of the table. CommandCall keeps `name` as a view, so it must point at storage that
// outlives the tasks, as a string literal does.
struct CommandEntry {
  std::string_view name;
  // A plain function pointer, so the lambdas below cannot capture; what a command needs travels
  // inside the CommandCall.
  StartCommand start;
};

constexpr std::string_view kJobId = "jobId";

// The reader keeps `key` as a view and lives on in the task, so pass a literal or kJobId, not a
// temporary string.
auto text_arg(std::string_view key) {
  return page_arg<std::string>(key, json::read_string);
}
auto options_arg() {
  return page_arg<ProcessQueueOptions>("options", &read_queue_options);
}

// The eighteen commands, in the order of the page's interface.
const std::array<CommandEntry, 18> kCommands{{
    {"list_jobs",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::list_jobs, StateArg{});
     }},
    {"enqueue_jobs",
     [](CommandCall call) {
       return run_command(
           std::move(call), &commands::enqueue_jobs, StateArg{},
           page_arg<std::vector<EnqueueRequest>>("requests", &read_enqueue_requests));
     }},
    {"start_queue",
     [](CommandCall call) {
       // The readers must match the parameters of commands::start_queue in number, order and type,
       // because run_command applies the body to their values. StateArg stands before the page
       // argument, so a null state is what the page hears of even when "options" is missing too.
       return run_command(std::move(call), &commands::start_queue, AppArg{}, StateArg{},
                          options_arg());
     }},
    {"pause_queue",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::pause_queue, StateArg{});
     }},
    {"resume_queue",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::resume_queue, StateArg{});
     }},
    {"cancel_job",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::cancel_job, StateArg{}, text_arg(kJobId));
     }},
    {"remove_job",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::remove_job, StateArg{}, text_arg(kJobId));
     }},
    {"resume_job",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::resume_job, AppArg{}, StateArg{},
                          text_arg(kJobId), options_arg());
     }},
    {"update_job_preset",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::update_job_preset, AppArg{}, StateArg{},
                          text_arg(kJobId), text_arg("preset"));
     }},
    {"update_job_audio_stream",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::update_job_audio_stream, AppArg{}, StateArg{},
                          text_arg(kJobId),
                          page_arg<std::uint64_t>("audioStreamIndex", json::read_u64));
     }},
    {"update_job_boost_offset",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::update_job_boost_offset, AppArg{}, StateArg{},
                          text_arg(kJobId), page_arg<std::int32_t>("boostOffset", json::read_i32));
     }},
    {"list_resumable_jobs",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::list_resumable_jobs, AppArg{}, StateArg{});
     }},
    {"probe_media_command",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::probe_media_command, StateArg{},
                          text_arg("path"));
     }},
    {"analyze_audio_command",
     [](CommandCall call) {
       // Without the key the body gets an empty optional and falls back to the file's default
       // audio stream.
       return run_command(
           std::move(call), &commands::analyze_audio_command, StateArg{}, text_arg("path"),
           optional_page_arg<std::uint64_t>("audioStreamIndex", json::read_optional_u64));
     }},
    {"generate_previews_command",
     [](CommandCall call) {
       return run_command(
           std::move(call), &commands::generate_previews_command, AppArg{}, StateArg{},
           page_arg<GeneratePreviewsRequest>("request", &previews_request_from_json));
     }},
    {"cancel_previews_command",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::cancel_previews_command, AppArg{},
                          StateArg{});
     }},
    {"get_ffmpeg_version",
     [](CommandCall call) {
       return run_command(std::move(call), &commands::get_ffmpeg_version, StateArg{});
     }},
    {"validate_path_command",
     [](CommandCall call) {
       // The one entry without StateArg, so its body runs even when the state is null.
       return run_command(std::move(call), &commands::validate_path_command, text_arg("path"));
     }},
}};

// The shortest and longest names; a name of any other length cannot match.
constexpr std::size_t kShortestName = 9;
// Set by "generate_previews_command" with 25 characters, as the 9 above is by "list_jobs". A new
// name outside these bounds needs them widened, or find_command turns it away before searching the
// table.
constexpr std::size_t kLongestName = 25;

// Exact, byte for byte; only names of the same length are compared.
const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

bool is_command_name(std::string_view name) {
  return find_command(name) != nullptr;
}

const std::vector<std::string_view>& command_names() {
  // Built once, on the first call; initialisation of a local static is thread-safe, so concurrent
  // first callers get the same finished vector.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandEntry& entry : kCommands) out.push_back(entry.name);
    return out;
  }();
  return names;
}

bool dispatch_command(const asio::any_io_executor& executor, AppStatePtr state, AppHandlePtr app,
                      std::string_view name, InvokePayload args, CommandResponder responder) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) {
    if (responder) {
      std::string text = "Command ";
      text.append(name);
      text += " not found";
      // An unknown name can hold quotes or ill-formed UTF-8; json_string_value escapes or replaces
      // them, so the answer stays valid JSON.
      responder(CommandAnswer{false, json_string_value(text)});
    }
    return false;
  }
  // Passes the table's name, not the caller's `name`, whose bytes may be gone before the task
  // ends. From here on the call owns the responder, so `responder` must not be used below.
  CommandCall call(entry->name, std::move(args), std::move(app), std::move(state),
                   std::move(responder));
  try {
    // asio::detached discards how the task ends, so run_command itself has to turn a failure into
    // a rejection.
    asio::co_spawn(executor, entry->start(std::move(call)), asio::detached);
  } catch (...) {
    // The task was never started; dropping it rejects the call (CommandCall's destructor).
  }
  // True even after a failed start: false is kept for an unknown name.
  return true;
}

}  // namespace qdrc
