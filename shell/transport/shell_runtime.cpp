/*
 * Carries messages from any thread to the web page. Emitted events and channel messages are posted
 * to the main queue, whose closures append them to the outbox on the main thread. A flush then
 * joins everything waiting into one script and evaluates it in the view. The runtime owns queue,
 * pool and outbox, and its destructor shuts them down in a set order.
 */
#include "shell/transport/shell_runtime.hpp"

#include <webkit2/webkit2.h>

#include "base/async/runtime.hpp"

namespace qdrc::shell {

ShellRuntime::ShellRuntime(ShellIdentity identity)
    : about(std::move(identity)),
      queue(MainQueue::create()),
      pool(std::make_unique<boost::asio::thread_pool>(default_worker_count())),
      page(queue) {}

// The body runs before the members are destroyed, so pool work still running at the join finds the
// queue and outbox alive.
ShellRuntime::~ShellRuntime() {
  queue->close();
  if (pool) {
    pool->stop();
    pool->join();
  }
}

void ShellRuntime::flush_outbox() {
  page.flush(loop.ending() ? nullptr : window.view());
}

void PageOutbox::new_document() {
  document_++;
  events_.clear();
}

void PageOutbox::deliver_event(const std::string& event, std::string_view payload_json) {
  for (std::int64_t id : events_.listeners(event)) {
    outbox_.push_back(event_message(event, id, payload_json));
  }
}

void PageOutbox::deliver_message(std::string message) {
  outbox_.push_back(std::move(message));
}

Channel PageOutbox::channel(std::int64_t id) {
  const std::uint64_t doc = document_;
  std::weak_ptr<MainQueue> weak_queue = queue_;
  PageOutbox* self = this;
  return Channel([weak_queue, self, id, doc](nlohmann::json message) {
    auto q = weak_queue.lock();
    if (!q) return;
    // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw here.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    q->post([self, id, doc, text = std::move(text)] {
      // Checked when the closure runs, so a message posted just before a new document is dropped
      // too and uses up no index.
      if (self->document_ != doc) return;
      std::uint64_t index = self->channel_index_[id]++;
      self->deliver_message(channel_message(id, index, text));
    });
  });
}

void PageOutbox::flush(WebKitWebView* view) {
  if (outbox_.empty()) return;
  std::vector<std::string> batch;
  // Emptied before the view is checked, so messages without a view are discarded, not kept for a
  // later one.
  batch.swap(outbox_);
  if (view == nullptr) return;
  std::string script = dispatch_script(batch);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

class ShellAppHandle final : public AppHandle {
 public:
  ShellAppHandle(std::weak_ptr<ShellRuntime> runtime, std::shared_ptr<MainQueue> queue)
      : runtime_(std::move(runtime)), queue_(std::move(queue)) {}

  Status emit(std::string_view event, std::string payload_json) override {
    queue_->post(
        [runtime = runtime_, event = std::string(event), payload = std::move(payload_json)] {
          if (auto rt = runtime.lock()) rt->page.deliver_event(event, payload);
        });
    return {};
  }

  Result<std::filesystem::path> app_local_data_dir() const override {
    return default_app_local_data_dir();
  }

 private:
  // Weak because the runtime holds this handle through set_app; a shared pointer would form a
  // cycle.
  std::weak_ptr<ShellRuntime> runtime_;
  std::shared_ptr<MainQueue> queue_;
};

}  // namespace

AppHandlePtr make_shell_app_handle(std::weak_ptr<ShellRuntime> runtime,
                                   std::shared_ptr<MainQueue> queue) {
  return std::make_shared<ShellAppHandle>(std::move(runtime), std::move(queue));
}

}  // namespace qdrc::shell
