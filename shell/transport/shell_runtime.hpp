// What the window, the bridge and the plugins share for the life of the process, in parts by who
// touches them:
// - `about`, `queue`, `pool`: made with the runtime and never changed; any thread.
// - app() and core(): set once by the application at start-up (the handle as the runtime is made,
//   the core's link once its state exists, before the page can call), constant from then on, so
//   any thread may ask them.
// - `window`: the main window and its view, attached and forgotten only by the window code.
// - `page`: the page's subscriptions, channels and the messages waiting for it.
// - `loop`: how the main loop ends (the exit code, a restart, the quit call).
// The last three are main-thread only: other threads reach the page by posting to `queue`. The
// command layer's state and dispatcher are not here: only the application holds them (see
// Application).
//
// Owned by the Application through a shared pointer; plugins keep a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/program/app_handle.hpp"
#include "shell/transport/core_link.hpp"
#include "shell/transport/events.hpp"
#include "shell/transport/main_queue.hpp"
#include "shell/transport/plugin.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qdrc::shell {

// What the program knows about itself, fixed before the runtime is made.
struct ShellIdentity {
  std::filesystem::path executable;  // real path of the running program, taken once
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Main thread: the main window and its web view while they exist. The window code is the one
// writer (window.hpp): it attaches them once it has made them and forgets them when the window is
// destroyed; every other part only reads them.
class WindowHandles {
 public:
  GtkWindow* toplevel() const { return toplevel_; }
  WebKitWebView* view() const { return view_; }
  const std::string& label() const { return label_; }

  void attach(GtkWindow* toplevel, WebKitWebView* view) {
    toplevel_ = toplevel;
    view_ = view;
  }
  void forget() {
    view_ = nullptr;
    toplevel_ = nullptr;
  }

 private:
  GtkWindow* toplevel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string label_ = "main";
};

// Main thread: the page's side of events and channels. It holds the current document's
// subscriptions, each channel's next index and the messages queued for the page, which go out
// together after the main queue's current drain (ShellRuntime::flush_outbox).
class PageOutbox {
 public:
  explicit PageOutbox(std::weak_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  // The page's subscriptions (EventRegistry's rules).
  bool listen(const std::string& event, std::int64_t handler_id) {
    return events_.listen(event, handler_id);
  }
  void unlisten(const std::string& event, std::int64_t handler_id) {
    events_.unlisten(event, handler_id);
  }
  // The handlers listening to `event`, in the order they came.
  std::vector<std::int64_t> listeners(const std::string& event) const {
    return events_.listeners(event);
  }
  // A new document: the old one's subscriptions and channels are gone with it.
  void new_document();

  // Queues an event for every page listener of `event`.
  void deliver_event(const std::string& event, std::string_view payload_json);
  // Queues one message for the page.
  void deliver_message(std::string message);
  // A Channel that posts to page channel `id` of the current document; its messages are dropped
  // once another document has come. The outbox outlives every closure the queue runs (the queue
  // is closed before it dies).
  Channel channel(std::int64_t id);
  // Hands the queued messages to `view` now; with no view they are dropped.
  void flush(WebKitWebView* view);
  // The number of messages waiting for the next flush.
  std::size_t queued() const { return outbox_.size(); }

 private:
  std::weak_ptr<MainQueue> queue_;
  EventRegistry events_;
  // Bumped at every new document; channels of older documents are dropped.
  std::uint64_t document_ = 0;
  std::vector<std::string> outbox_;
  std::map<std::int64_t, std::uint64_t> channel_index_;
};

// Main thread: how the program leaves its main loop. The application sets the quit call before
// the loop runs and marks the loop's end; the process plugin asks for a restart or an exit code,
// an exit signal for its code, and the window's end quits.
class LoopControl {
 public:
  void set_quit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Ends the main loop (the window goes away, exit hooks run); nothing once the loop has ended.
  void quit() {
    if (quit_) quit_();
  }
  // The loop has ended (restart, close): ending() from now on, and quit() does nothing, so that
  // a window destroyed from here on does not ask the loop to end again.
  void loop_ended() {
    ending_ = true;
    quit_ = nullptr;
  }
  bool ending() const { return ending_; }

  // End the loop, run the exit hooks, then exec this program.
  void request_restart() { restart_requested_ = true; }
  bool restart_requested() const { return restart_requested_; }
  // The code run() returns once the loop has ended (0 when the window closes).
  void set_exit_code(int code) { exit_code_ = code; }
  int exit_code() const { return exit_code_; }

 private:
  std::function<void()> quit_;
  bool ending_ = false;
  bool restart_requested_ = false;
  int exit_code_ = 0;
};

struct ShellRuntime {
  explicit ShellRuntime(ShellIdentity identity = {});
  ~ShellRuntime();
  ShellRuntime(const ShellRuntime&) = delete;
  ShellRuntime& operator=(const ShellRuntime&) = delete;

  const ShellIdentity about;
  const std::shared_ptr<MainQueue> queue;
  const std::unique_ptr<boost::asio::thread_pool> pool;  // the async run-time

  // The core's AppHandle (make_shell_app_handle), set by the application as it makes the
  // runtime.
  const AppHandlePtr& app() const { return app_; }
  void set_app(AppHandlePtr app) { app_ = std::move(app); }
  // Set by the application once the core's state exists, before the page can call.
  const CoreLink& core() const { return core_; }
  void set_core(CoreLink core) { core_ = std::move(core); }

  WindowHandles window;
  PageOutbox page;
  LoopControl loop;

  // Main thread: sends the page's queued messages now; they are dropped while there is no view
  // and once the loop is ending.
  void flush_outbox();

 private:
  AppHandlePtr app_;
  CoreLink core_;
};

using ShellRuntimePtr = std::shared_ptr<ShellRuntime>;

// The core's AppHandle: events go to the page through the main queue, in emission order; the
// local data folder is $XDG_DATA_HOME/<identifier>.
AppHandlePtr make_shell_app_handle(std::weak_ptr<ShellRuntime> runtime,
                                   std::shared_ptr<MainQueue> queue);

}  // namespace qdrc::shell
