/*
 * Keeps the page's handler ids per event name and builds the texts that carry events and channel
 * data to it. The registry gives the ids of an event, event_message makes one message for one id,
 * and dispatch_script joins finished messages into a single script. Payloads are spliced in as
 * JSON text and not parsed again.
 */
#include "shell/transport/events.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace qdrc::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string too_many_listeners_text(std::string_view event) {
  return "Too many listeners of event " + std::string(event) + ": at most " +
         std::to_string(kMaxListenersPerEvent) + " at once; unlisten one first";
}

// A repeated id is looked up before the limit is tested: with 128 handlers listening, one of them
// gets true again and a 129th id gets false. The entry made by operator[] is never left empty,
// since the limit is above zero.
bool EventRegistry::listen(const std::string& event, std::int64_t handler_id) {
  auto& ids = listeners_[event];
  if (std::find(ids.begin(), ids.end(), handler_id) != ids.end()) return true;
  if (ids.size() >= kMaxListenersPerEvent) return false;
  ids.push_back(handler_id);
  return true;
}

// Dropping the entry with its last id destroys the vector that listeners() returned by reference,
// so copy the list before running code that may unlisten.
void EventRegistry::unlisten(const std::string& event, std::int64_t handler_id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase(it->second, handler_id);
  if (it->second.empty()) listeners_.erase(it);
}

const std::vector<std::int64_t>& EventRegistry::listeners(const std::string& event) const {
  static const std::vector<std::int64_t> none;
  auto it = listeners_.find(event);
  return it == listeners_.end() ? none : it->second;
}

namespace {
std::string json_text(std::string_view text) {
  // Invalid UTF-8 becomes the replacement character; the default strict handler would throw here.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string event_message(std::string_view event, std::int64_t handler_id,
                          std::string_view payload_json) {
  std::string m = R"({"kind":"event","event":)";
  m += json_text(event);
  m += R"(,"id":)";
  m += std::to_string(handler_id);
  m += R"(,"payload":)";
  m += payload_json.empty() ? std::string_view("null") : payload_json;
  m += '}';
  return m;
}

std::string channel_message(std::int64_t channel_id, std::uint64_t index,
                            std::string_view message_json) {
  std::string m = R"({"kind":"channel","id":)";
  m += std::to_string(channel_id);
  m += R"(,"index":)";
  m += std::to_string(index);
  m += R"(,"message":)";
  m += message_json.empty() ? std::string_view("null") : message_json;
  m += '}';
  return m;
}

std::string dispatch_script(const std::vector<std::string>& messages) {
  std::string script;
  for (const auto& m : messages) {
    // The message becomes script source, so one that does not parse would fail the whole script,
    // which the try cannot catch.
    script += "try{window.__QDRC_IPC__&&window.__QDRC_IPC__.dispatch(";
    script += m;
    script += ")}catch(e){console.error(e)}\n";
  }
  return script;
}

std::int64_t channel_id_from(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!text.starts_with(prefix)) return -1;
  text.remove_prefix(prefix.size());
  std::int64_t id = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first non-digit, so the end is compared too: "__CHANNEL__:7" gives 7,
  // "__CHANNEL__:7x" gives -1.
  if (ec != std::errc() || end != text.data() + text.size() || id < 0) return -1;
  return id;
}

}  // namespace qdrc::shell
