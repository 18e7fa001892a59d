// The console's standard input, one line at a time, until it ends or the console is told to end.
//
// SIGTERM (log-out, shutdown, `kill`), SIGINT (Ctrl-C) and SIGHUP (the terminal went away) do
// not kill the console where it stands: they end the input, and the console leaves by its one
// exit path, which stops the queue and removes the partial outputs of the runs it stops. The
// signals are blocked in the thread that makes the ConsoleInput and taken through a signalfd, so
// it must be made before any other thread starts (threads inherit the mask; the tools the runner
// starts get an empty one).
#pragma once

#include <optional>
#include <string>

namespace qdrc::console {

class ConsoleInput {
 public:
  ConsoleInput();
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // The next line without its line feed (a last line without one counts); none once the input
  // has ended or a signal has come.
  std::optional<std::string> next_line();

  // The signal that ended the input, or 0 when it ended by itself.
  int ending_signal() const { return signal_; }

  // Looks, without waiting, for a signal that came after the input ended; true when one did
  // (ending_signal() then names it).
  bool take_signal();

 private:
  // Waits for input or a signal and reads what is there; false at the end of either.
  bool fill();

  int signal_fd_ = -1;
  int signal_ = 0;
  bool input_ended_ = false;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

}  // namespace qdrc::console
