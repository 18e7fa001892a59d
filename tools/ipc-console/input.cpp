/*
 * Reads lines from standard input while watching a signalfd in the same poll, so that a signal can
 * interrupt the wait for input. next_line cuts lines out of buffer_ and calls fill for more; fill
 * either appends bytes or records in signal_ or input_ended_ why none came. Neither is reset, so
 * an end holds for later calls. take_signal checks the same signalfd without blocking.
 */
#include "input.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qdrc::console {

namespace {

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

ConsoleInput::ConsoleInput() {
  const sigset_t set = exit_signals();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  // Without a signalfd the signals keep their default action rather than being lost.
  if (signal_fd_ < 0) ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

ConsoleInput::~ConsoleInput() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

std::optional<std::string> ConsoleInput::next_line() {
  for (;;) {
    // Checked before the buffer, so lines already read but not yet handed out are dropped once a
    // signal has come.
    if (signal_ != 0) return std::nullopt;
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      return line;
    }
    // With "ab" held, the next search starts at 2 and looks at new bytes only. Cutting a line
    // moves the rest to the front, so scanned_ goes back to 0 there.
    scanned_ = buffer_.size();
    if (input_ended_ || !fill()) {
      if (signal_ != 0 || buffer_.empty()) return std::nullopt;
      std::string last = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return last;
    }
  }
}

bool ConsoleInput::take_signal() {
  if (signal_ != 0) return true;
  if (signal_fd_ < 0) return false;
  pollfd watched{signal_fd_, POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0 || (watched.revents & POLLIN) == 0) return false;
  signalfd_siginfo info{};
  if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  signal_ = static_cast<int>(info.ssi_signo);
  return true;
}

bool ConsoleInput::fill() {
  std::array<pollfd, 2> watched{};
  watched[0] = {STDIN_FILENO, POLLIN, 0};
  watched[1] = {signal_fd_, POLLIN, 0};
  const nfds_t count = signal_fd_ >= 0 ? 2 : 1;
  for (;;) {
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      input_ended_ = true;
      return false;
    }
    if (count == 2 && (watched[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        signal_ = static_cast<int>(info.ssi_signo);
        return false;
      }
    }
    // Tests for any event, not just POLLIN: a hang-up without data must reach the read, which then
    // reports the end of the input.
    if (watched[0].revents == 0) continue;
    std::array<char, 64 * 1024> chunk;
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      input_ended_ = true;
      return false;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace qdrc::console
