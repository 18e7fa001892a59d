// The core's one way to the desktop shell: emit an event to the page and resolve the local data
// folder. The shell implements it around the window; tests and the IPC console use their own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc {

// The application identifier; the local data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "com.brackenmoor.quillbrookdrc";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the page. `payload_json` is the event's payload as compact JSON text.
  // Callable from any thread; must return promptly (it may not wait on the page).
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The application's local data folder (not created here). Fails with a Path error
  // "unknown path" when it cannot be resolved.
  virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
};

// Shared by the runner, the job manager and every task that emits; copying it is cheap.
using AppHandlePtr = std::shared_ptr<AppHandle>;

// $XDG_DATA_HOME/<identifier>, with $XDG_DATA_HOME defaulting to $HOME/.local/share. Neither
// variable set (or empty): a Path error "unknown path".
Result<std::filesystem::path> default_app_local_data_dir();

// The folder of the running program (from /proc/self/exe, as program_path_in_place gives it);
// where the ffmpeg/ffprobe sidecars sit.
Result<std::filesystem::path> executable_dir();

// The program's path as the folder in place names it. An update by another program on the same
// prefix moves the program folder aside ("<lib>/.quillbrook-drc-old-*", which that program's
// next start removes) and puts the new one at "<lib>/quillbrook-drc": a program whose image is
// in the folder moved aside (one that had just restarted) finds its tools, and restarts,
// through the folder in place, when that holds a program of the same name. Any other path is
// returned as it is.
std::filesystem::path program_path_in_place(const std::filesystem::path& executable);

}  // namespace qdrc
