/*
 * Takes the identity of a job's input from a stat call and tells whether a later look at the same
 * path still finds the same file. The stat goes through run_file_call; check_source_unchanged
 * takes a fresh identity that way, source_change words the first difference, and
 * source_changed_error turns those words into the job's failure. The functions share no state.
 */
#include "jobs/source_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "media/file_calls.hpp"

namespace qdrc {

Task<Result<SourceIdentity>> read_source_identity(std::string path,
                                                  std::function<bool()> cancel_requested) {
  std::function<Result<SourceIdentity>()> look = [path]() -> Result<SourceIdentity> {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      return AppError::io(std::error_code(errno, std::generic_category()));
    }
    SourceIdentity identity;
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.change_secs = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    identity.change_nanos = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return identity;
  };
  co_return co_await run_file_call(path, std::move(look), std::move(cancel_requested));
}

std::optional<std::string> source_change(const SourceIdentity& was, const SourceIdentity& now) {
  if (was == now) return std::nullopt;
  // A replacement can differ in size and change time as well, so the inode is compared first; the
  // change time is what is left when both others agree.
  if (was.inode != now.inode) return "it was replaced by another file";
  if (was.size != now.size) {
    return "its size went from " + std::to_string(was.size) + " to " + std::to_string(now.size) +
           " bytes";
  }
  return "it was written to";
}

AppError source_changed_error(const std::string& how) {
  return AppError::job("The input file changed while the job ran (" + how +
                       "): add it again to process it as it is now");
}

Task<Status> check_source_unchanged(std::string path, SourceIdentity was,
                                    std::function<bool()> cancel_requested) {
  const bool can_stop = static_cast<bool>(cancel_requested);
  // A copy, because the callback is asked once more after the wait; can_stop guards that question,
  // as calling an empty std::function throws.
  std::function<bool()> stop = cancel_requested;
  Result<SourceIdentity> now = co_await read_source_identity(std::move(path), std::move(stop));
  if (!now) {
    if (can_stop && cancel_requested()) co_return std::move(now).error();
    co_return source_changed_error("it can no longer be read: " + app_error_message(now.error()));
  }
  if (std::optional<std::string> how = source_change(was, *now)) {
    co_return source_changed_error(*how);
  }
  co_return Status{};
}

}  // namespace qdrc
