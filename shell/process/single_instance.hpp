// One running program per data folder.
//
// Two programs on one data folder each keep the page's settings in memory and write them back
// over each other's, so the second start hands over to the first: the first holds a lock on a
// file in the data folder for as long as it runs and listens on a socket beside it; a second
// start finds the lock taken, asks the first (through the socket) to bring its window to the
// front and ends. The socket lives in the data folder, which only its owner can enter; no
// session bus is needed.
//
//   auto claim = claim_data_folder(data_dir);
//   if (claim.outcome == InstanceOutcome::already_running) {
//     bool shown = ask_running_to_present(data_dir);   // then exit 0
//   }
//   // claim.listening() turns readable when a later start asks:
//   int request = accept_present_request(claim.listening());  // present the window, then
//   finish_present_request(request);
#pragma once

#include <filesystem>
#include <string>

#include "base/files/unique_fd.hpp"

namespace qdrc::shell {

enum class InstanceOutcome {
  first,            // this program holds the data folder
  already_running,  // another program holds it
  unguarded,        // the lock could not be taken for another reason; runs without it
};

class InstanceClaim {
 public:
  InstanceClaim() = default;
  InstanceClaim(InstanceClaim&& other) noexcept = default;
  InstanceClaim& operator=(InstanceClaim&& other) noexcept;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim();

  InstanceOutcome outcome = InstanceOutcome::unguarded;
  // Why the claim is unguarded, for a warning.
  std::string problem;
  // The listening socket of the first program, or -1 (no socket could be made).
  int listening() const { return listen_fd_.get(); }

 private:
  friend InstanceClaim claim_data_folder(const std::filesystem::path& data_dir);
  void reset();
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
};

// Takes the data folder for this program (creating it, 0700, when missing). Both descriptors are
// closed on exec, so neither tool processes nor a restarted image inherit the claim.
InstanceClaim claim_data_folder(const std::filesystem::path& data_dir);

// A later start: asks the program that holds `data_dir` to bring its window to the front; true
// when it answered that it did. Gives up after 10 seconds, however many other starts wait for
// the same program.
bool ask_running_to_present(const std::filesystem::path& data_dir);

// The first program, when its listening socket is readable: the accepted request, or -1. Never
// blocks.
int accept_present_request(int listening);
// Answers an accepted request (after the window was brought to the front) and closes it.
void finish_present_request(int connection);

}  // namespace qdrc::shell
