/*
 * Works out the local data folder from the environment and the program's folder from
 * /proc/self/exe. executable_dir passes the link's target through program_path_in_place before
 * taking the parent, so a program whose folder was moved aside still gets the current one. Nothing
 * is cached: each call reads the environment or the file system again.
 */
#include "base/program/app_handle.hpp"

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
  return program_path_in_place(exe).parent_path();
}

std::filesystem::path program_path_in_place(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  if (!folder.filename().string().starts_with(".quillbrook-drc-old-")) return executable;
  std::filesystem::path in_place = folder.parent_path() / "quillbrook-drc" / executable.filename();
  std::error_code ec;
  // With an error code the check doesn't throw; a missing or unreadable file counts as absent and
  // the original path is kept.
  if (!std::filesystem::is_regular_file(in_place, ec)) return executable;
  return in_place;
}

}  // namespace qdrc
