// What the window, the bridge and the plugins share for the life of the process: the page
// channel and its events, the window, the worker pool, the main queue, and the few answers the
// plugins need of the core (`core`). The command layer's state and dispatcher are not here:
// only the application holds them (see Application).
//
// Owned by the Application through a shared pointer; plugins keep a copy. Apart from `queue`,
// `pool`, `core` and the constant members, everything here is main-thread only: other threads
// reach the page by posting to `queue`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "app_handle.hpp"
#include "shell/core_link.hpp"
#include "shell/events.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugin.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qdrc::shell {

struct ShellRuntime {
  ShellRuntime();
  ~ShellRuntime();
  ShellRuntime(const ShellRuntime&) = delete;
  ShellRuntime& operator=(const ShellRuntime&) = delete;

  // Constant after start-up.
  std::shared_ptr<MainQueue> queue;
  std::unique_ptr<boost::asio::thread_pool> pool;  // the async run-time
  AppHandlePtr app;
  std::filesystem::path executable;  // real path of the running program, taken once
  std::string product_name;
  std::string version;
  std::string identifier;
  // Set by the application once the core's state exists, before the page can call; constant
  // from then on, so any thread may ask it.
  CoreLink core;

  // Main thread.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string window_label = "main";
  EventRegistry events;
  // Bumped at every new document; channels of older documents are dropped.
  std::uint64_t document = 0;
  // Set when the loop is about to end (restart, close).
  bool ending = false;
  // Asked by the process plugin: end the loop, run the exit hooks, then exec this program.
  bool restart_requested = false;
  // The code run() returns once the loop has ended (0 when the window closes).
  int exit_code = 0;

  // Main thread: queue an event for every page listener of `event`.
  void deliver_event(const std::string& event, std::string_view payload_json);
  // Main thread: queue one message for the page (flushed after the current drain).
  void deliver_message(std::string message);
  // Main thread: a Channel that posts to page channel `id` of the current document.
  Channel channel(std::int64_t id);
  // Main thread: sends queued messages to the page now.
  void flush_outbox();
  // Main thread: ends the main loop (the window goes away, exit hooks run).
  std::function<void()> quit;

 private:
  std::vector<std::string> outbox_;
  std::map<std::int64_t, std::uint64_t> channel_index_;
};

using ShellRuntimePtr = std::shared_ptr<ShellRuntime>;

// The core's AppHandle: events go to the page through the main queue, in emission order; the
// local data folder is $XDG_DATA_HOME/<identifier>.
AppHandlePtr make_shell_app_handle(std::weak_ptr<ShellRuntime> runtime,
                                   std::shared_ptr<MainQueue> queue);

}  // namespace qdrc::shell
