// The one owner of an open file descriptor: it closes the descriptor when it goes and hands it
// over on a move, so that no early return leaks one and none is closed twice.
//
// Most owners never ask how the close went. A file just written may report its last write
// error only when it is closed; its writer closes it through close(), which says how it went.
// Not thread-safe (one owner).
#pragma once

#include <utility>

namespace qdrc {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1 for none.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Hands the descriptor over to a new owner (a stream, a DIR, a caller) and holds none.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (how the close went is not asked) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now: 0, or the errno of the close. Either way the descriptor is gone
  // (Linux releases it even when the close reports an error), so it is never closed again.
  // Nothing held: 0.
  [[nodiscard]] int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace qdrc
