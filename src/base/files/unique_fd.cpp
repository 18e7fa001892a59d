#include "base/files/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace qdrc {

void UniqueFd::reset(int fd) noexcept {
  const int held = std::exchange(fd_, fd);
  // Not retried on EINTR: the descriptor is released already and its number may be another's.
  if (held >= 0 && held != fd) (void)::close(held);
}

int UniqueFd::close() noexcept {
  const int held = release();
  if (held < 0) return 0;
  return ::close(held) == 0 ? 0 : errno;
}

}  // namespace qdrc
