// The folders a call writes its files through (a preview's clips, a job's cover files), held
// open so that no link swapped in after a check can send a write elsewhere.
//
// `open_previews_folder` creates the previews folder (no link on the way, make_data_dir) and
// holds it open. `CallFolder::make` creates, inside the held folder, a folder of this call alone
// (mode 0700, a random name starting with ".call-") and holds that open too: FFmpeg writes only
// there (the name is new and ours, so nothing was planted in it) and is given the folder as
// `tool_path()`, a path through its descriptor, which the run hands on to the tool
// (RunOptions::inherited_fds): a path through the folders' names would let another process swap
// "previews" for a link to a look-alike folder between our check and the tool's open. A
// finished clip is moved to its place by `commit`, a rename between the two held descriptors,
// which never looks the folders up by name again. The call folder and whatever is left in it go
// when the CallFolder is destroyed. Io errors; not thread-safe (one owner).
#pragma once

#include <filesystem>
#include <string>

#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

// An open folder and its path by the folders' names (for messages).
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

// Creates `previews_dir` (with parents; no link on the way) and opens it without following a
// link. Call folders left by a call that never finished (a crash) are removed.
Result<HeldFolder> open_previews_folder(const std::filesystem::path& previews_dir);

class CallFolder {
 public:
  static Result<CallFolder> make(const HeldFolder& previews);
  CallFolder(CallFolder&&) noexcept = default;
  CallFolder& operator=(CallFolder&&) noexcept = default;
  ~CallFolder();

  // The path of `name` by the folders' names, for messages.
  std::filesystem::path path(const std::string& name) const { return held_.path() / name; }
  // The path a tool is given for `name` inside this folder: "/proc/self/fd/{fd()}/{name}", valid
  // for a tool that inherits fd() (RunOptions::inherited_fds) while this CallFolder lives.
  std::string tool_path(const std::string& name) const;
  // The held folder's descriptor.
  int fd() const { return held_.fd(); }
  // Copies the finished file `from` to a new file `to`, both in this folder.
  Status copy(const std::string& from, const std::string& to) const;
  // Moves `name` over `target` in the previews folder.
  Status commit(const std::string& name, const std::string& target) const;

 private:
  CallFolder(HeldFolder held, std::string name, int previews_fd)
      : held_(std::move(held)), name_(std::move(name)), previews_fd_(previews_fd) {}
  HeldFolder held_;
  std::string name_;
  int previews_fd_ = -1;  // borrowed from the HeldFolder that made this one
};

}  // namespace qdrc
