/*
 * Checks paths given as text: first their form, then what the file system says about them. Text
 * validation yields an absolute path without asking whether it exists, and the access check builds
 * on it to report reachability, network location and write permission. The output folder check
 * builds on that report in turn, while the input file checks query the given path directly and
 * skip the text rules. Tail splitting works on text alone and serves the test for a writable
 * source folder. The answers describe the moment of the call, since no file is opened or held.
 */
#include "media/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "media/netfs.hpp"

namespace qdrc {

namespace {

bool is_text_separator(char c) {
  return c == '/' || c == '\\';
}

// Both characters must be the same kind; a mixed pair such as "/\" is not taken as a share prefix.
bool starts_with_two_separators(std::string_view text) {
  return text.size() >= 2 &&
         ((text[0] == '/' && text[1] == '/') || (text[0] == '\\' && text[1] == '\\'));
}

bool is_extended_length(std::string_view text) {
  return text.starts_with("\\\\?\\") || text.starts_with("//?/");
}

// The name's part before its first "." is CON, PRN, AUX, NUL, COM0-9 or LPT0-9 in any case.
bool is_device_name(std::string_view component) {
  // With no dot, find gives npos and the whole component is taken. "Con.txt" is cut to "con" and
  // matches; "com10" has five characters and passes.
  std::string base = ascii_to_lower(component.substr(0, component.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '0' && base[3] <= '9';
}

// The components that the text checks look at: both separators split, a share prefix
// ("//server/share" or "\\server\share") and the root are skipped, empty parts ignored.
std::vector<std::string_view> checked_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_text_separator(text[end])) ++end;
    if (end > pos) parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // "//server/share/a" splits into three parts and only "a" is left to check. The min keeps the
  // erase within bounds when the text stops after the server name.
  if (starts_with_two_separators(text)) {
    // The server and share names belong to the prefix.
    parts.erase(parts.begin(), parts.begin() + std::min<std::size_t>(2, parts.size()));
  }
  return parts;
}

// `component` must not be empty, because front() is read; checked_components drops empty parts. A
// single "." passes and stays in the path.
Status check_component(std::string_view component) {
  if (component == "..") return AppError::path("Path must not contain '..' parent segments");
  if (component == ".") return {};
  if (component.front() == '-') {
    return AppError::path("Path component '" + std::string(component) +
                          "' looks like a CLI option. Rename the file or folder so it does not "
                          "start with '-'.");
  }
  if (is_device_name(component)) {
    return AppError::path("Path component '" + std::string(component) +
                          "' is a reserved Windows device name");
  }
  return {};
}

std::string os_message(int error) {
  return std::generic_category().message(error);
}

// access answers for the real user id, and also says no on a file system mounted read-only.
bool may_write(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

// Answers the trimmed text when it is absolute, otherwise the text joined to the working
// directory. Links are not followed and "." components are not removed, so two spellings of one
// file can give different results.
Result<std::string> validate_path(std::string_view path) {
  std::string_view text = trim_unicode_whitespace(path);
  if (text.empty()) return AppError::path("Path is empty");
  // The system calls take C strings and would stop at the NUL, so they would see a shorter path
  // than the one checked here.
  if (text.find('\0') != std::string_view::npos) return AppError::path("Path contains a NUL byte");
  // Has to come before the component checks, which would read "//?/" as a share prefix with "?" as
  // the server name.
  if (is_extended_length(text)) {
    return AppError::path("Extended-length paths (\\\\?\\) are not supported");
  }
  for (std::string_view component : checked_components(text)) {
    if (Status status = check_component(component); !status) return status.error();
  }
  if (text.front() == '/') return std::string(text);

  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return working_dir_error(error);
  return (cwd / std::filesystem::path(text)).string();
}

AppError working_dir_error(std::error_code error) {
  return AppError::path("Cannot resolve working directory: " + error.message());
}

// Text that fails validation is an error, whereas a valid path that cannot be reached is a normal
// result with `message` set. Callers have to look at `reachable` as well as at the Result.
Result<PathCheckResult> check_path_access(std::string_view path) {
  Result<std::string> normalised = validate_path(path);
  if (!normalised) return normalised.error();

  PathCheckResult result;
  result.path = std::move(normalised).value();
  result.is_unc = starts_with_two_separators(result.path);
  // Worked out before the stat because the failure message depends on it. A share prefix settles
  // the answer without a file system query.
  result.is_network = result.is_unc || netfs::on_network_filesystem(result.path);

  struct stat info {};
  if (::stat(result.path.c_str(), &info) != 0) {
    std::string reason = os_message(errno);
    // A name that is not UTF-8 reaches the page, and comes back from it, with U+FFFD in place of
    // its bad bytes; as the page spells it, it names no file.
    if (errno == ENOENT && result.path.find("\xEF\xBF\xBD") != std::string::npos) {
      reason += kNotUtf8NameText;
    }
    result.message = result.is_network
                         ? "Cannot reach network path. Ensure the NAS is online and Windows "
                           "credentials are saved. (" +
                               reason + ")"
                         : "Path not reachable: " + reason;
    return result;
  }
  result.reachable = true;
  result.writable = may_write(result.path);
  return result;
}

// None means that the mode gives no ground for refusal: a regular file, or a type outside the ones
// tested here.
std::optional<std::string> non_regular_kind(unsigned mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return std::nullopt;
}

namespace {

AppError not_regular_error(const std::string& kind, std::string_view path) {
  return AppError::path("Input is not a regular file (" + kind + "): " + std::string(path));
}

}  // namespace

// stat follows links, so a link to a regular file passes. The kind is tested before read
// permission, so an unreadable folder is reported as a folder and not as a permission problem.
// Nothing is opened, which matters for a named pipe, where an open could block.
Status check_input_file(std::string_view path) {
  const std::string text(path);
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return AppError::path("Input file not found: " + text);
    return AppError::path("Cannot read input file (" + os_message(errno) + "): " + text);
  }
  if (auto kind = non_regular_kind(info.st_mode)) return not_regular_error(*kind, path);
  if (::access(text.c_str(), R_OK) != 0) {
    return AppError::path("Cannot read input file (" + os_message(errno) + "): " + text);
  }
  return {};
}

// Paths that fail are left out without an error, so the result can be shorter than the input and
// its positions do not line up with it. Order and duplicates are kept, and relative paths are
// dropped before any file system call.
std::vector<std::string> checked_regular_files(const std::vector<std::string>& paths) {
  std::vector<std::string> checked;
  for (const std::string& path : paths) {
    if (path.starts_with('/') && check_input_file(path)) checked.push_back(path);
  }
  return checked;
}

Status check_input_kind(std::string_view path) {
  const std::string text(path);
  struct stat info {};
  // A path that cannot be queried passes: this check refuses only what is known to be of the wrong
  // kind. check_input_file is the one that reports a missing file.
  if (::stat(text.c_str(), &info) != 0) return {};
  if (auto kind = non_regular_kind(info.st_mode)) return not_regular_error(*kind, path);
  return {};
}

Status check_output_dir(std::string_view dir) {
  Result<PathCheckResult> check = check_path_access(dir);
  if (!check) return check.error();
  if (!check->reachable) {
    return AppError::path(check->message.value_or("Output directory not reachable"));
  }
  struct stat info {};
  // Uses the normalised path, since `dir` may be relative or have white space around it. Testing
  // the kind before `writable` means a read-only file is reported as not being a folder.
  if (::stat(check->path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return AppError::path("Path not reachable: " + os_message(ENOTDIR));
  }
  if (!check->writable) {
    return AppError::path("Output directory is read-only. Choose a writable local folder.");
  }
  return {};
}

// The views in the result point into `path`, so its text must outlive them. "/a/b/./" is cut to
// "/a/b" and gives parent "/a" and name "b"; "/a" gives parent "/". A bare "b" has a parent that
// is present but empty, and "/a/.." has a parent but no file name.
PathTail split_tail(std::string_view path) {
  // Trailing separators and "." components say nothing about the last name.
  std::size_t end = path.size();
  while (true) {
    while (end > 1 && path[end - 1] == '/') --end;
    // The slash before the dot is required so that ".." and names ending in a dot stay whole.
    // Dropping the dot can expose more slashes, hence the next round.
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  std::string_view body = path.substr(0, end);
  if (body.empty() || body == "/" || body == ".") return {};
  std::size_t slash = body.rfind('/');
  std::string_view last = slash == std::string_view::npos ? body : body.substr(slash + 1);
  std::string_view parent;
  if (slash != std::string_view::npos) {
    std::size_t keep = body.find_last_not_of('/', slash);
    parent = keep == std::string_view::npos ? body.substr(0, 1) : body.substr(0, keep + 1);
  }
  PathTail tail{parent, std::nullopt};
  if (last != "..") tail.file_name = last;
  return tail;
}

bool source_dir_writable(std::string_view file_path) {
  PathTail tail = split_tail(file_path);
  // A bare file name has an empty parent and is answered with false; the working directory is not
  // tried in its place.
  if (!tail.parent || tail.parent->empty()) return false;
  const std::string parent(*tail.parent);
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0) return false;
  return may_write(parent);
}

// Sets the same keys whatever the outcome, so an unreachable path is written in the same shape as
// a reachable one.
std::string serialize_path_check_result(const PathCheckResult& result) {
  json::Ordered object;
  object["path"] = result.path;
  object["reachable"] = result.reachable;
  object["is_unc"] = result.is_unc;
  object["is_network"] = result.is_network;
  object["writable"] = result.writable;
  object["message"] = json::nullable(result.message);
  return json::write_compact(object);
}

}  // namespace qdrc
