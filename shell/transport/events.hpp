// The page's event subscriptions and the messages that carry events and channel data to it.
//
// Main thread only. Subscriptions belong to one document: a reload or navigation clears them,
// since the new document's module numbers its handlers afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qdrc::shell {

// Event names as the page may use them: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);
inline constexpr const char* kInvalidEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The page needs a handful of listeners per event; every listener costs a message per event,
// so a page script that subscribes without end would hold back the events of the queue and
// stall the window with their delivery.
inline constexpr std::size_t kMaxListenersPerEvent = 128;

// The refusal of a listen beyond kMaxListenersPerEvent.
std::string too_many_listeners_text(std::string_view event);

class EventRegistry {
 public:
  // False (and nothing changes) when `event` already has kMaxListenersPerEvent other handlers;
  // a handler that listens already is no new one.
  bool listen(const std::string& event, std::int64_t handler_id);
  void unlisten(const std::string& event, std::int64_t handler_id);
  // The handler ids of `event`, in the order they subscribed.
  const std::vector<std::int64_t>& listeners(const std::string& event) const;
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::vector<std::int64_t>, std::less<>> listeners_;
};

// {"kind":"event","event":<event>,"id":<handler>,"payload":<payload_json>}
std::string event_message(std::string_view event, std::int64_t handler_id,
                          std::string_view payload_json);
// {"kind":"channel","id":<channel>,"index":<index>,"message":<message_json>}
std::string channel_message(std::int64_t channel_id, std::uint64_t index,
                            std::string_view message_json);
// The script that hands `messages` (JSON object texts) to the page module, in order; one
// message that throws does not stop the next.
std::string dispatch_script(const std::vector<std::string>& messages);

// "__CHANNEL__:<id>" -> id; anything else -> -1.
std::int64_t channel_id_from(std::string_view text);

}  // namespace qdrc::shell
