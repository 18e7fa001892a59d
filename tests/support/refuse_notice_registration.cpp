// Preloaded into a program under test: the reactor's registrations of eventfd notices fail as
// epoll_ctl fails when the kernel is out of memory or the user's watch limit is reached. The
// reactor's own eventfd (registered without EPOLLPRI) and every other descriptor register as
// usual, so the program runs and only the waits on such notices meet the failure.
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool is_eventfd(int fd) {
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

}  // namespace

extern "C" int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
  if (op == EPOLL_CTL_ADD && event != nullptr && (event->events & EPOLLPRI) != 0 &&
      is_eventfd(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_epoll_ctl, epfd, op, fd, event));
}
