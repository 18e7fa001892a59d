/*
 * Works out the app's data folder from the environment and finds the folder of the running
 * executable.
 */
#include "app_handle.hpp"

#include <cstdlib>

namespace qdrc {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> default_app_local_data_dir() {
  std::filesystem::path base;
  // An empty variable counts as unset. With only HOME=/home/u, the base is /home/u/.local/share
  // and the identifier is appended to it.
  if (const char* data_home = non_empty_env("XDG_DATA_HOME")) {
    base = data_home;
  } else if (const char* home = non_empty_env("HOME")) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return AppError::path("unknown path");
  }
  return base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return AppError::io(ec);
  return exe.parent_path();
}

}  // namespace qdrc
