#include "shell/process/restart.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qdrc::shell {
namespace {

// After an exec only the main thread is left, and the kernel has given it the children of
// every thread of the old image.
std::vector<pid_t> current_children() {
  const std::string self = std::to_string(::getpid());
  std::ifstream list("/proc/" + self + "/task/" + self + "/children");
  std::vector<pid_t> children;
  for (long pid = 0; list >> pid;) {
    if (pid > 0) children.push_back(static_cast<pid_t>(pid));
  }
  return children;
}

}  // namespace

void close_descriptors_on_exec() {
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void reap_children_of_earlier_image() {
  std::vector<pid_t> children = current_children();
  if (children.empty()) return;
  try {
    std::thread([children = std::move(children)] {
      for (const pid_t child : children) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the zombies stay until the program ends, as they would without this.
  }
}

}  // namespace qdrc::shell
