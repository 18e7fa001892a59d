/*
 * Checks the messages sent to the page and the rules on what it sends back: events and channel
 * messages as JSON, the script that dispatches a batch of them, channel ids and event names. The
 * registry tests follow which listener ids an event holds, in order and up to a bound. The last
 * test turns a URI list into local paths. Messages are parsed before they are compared, so key
 * order and spacing do not matter.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/transport/events.hpp"
#include "shell/transport/uri_list.hpp"

namespace qdrc::shell {
namespace {

TEST(PageMessages, FollowTheWireProtocol) {
  auto event = nlohmann::json::parse(event_message("job-progress", 7, R"({"job_id":"a"})"));
  EXPECT_EQ(event,
            nlohmann::json::parse(
                R"({"kind":"event","event":"job-progress","id":7,"payload":{"job_id":"a"}})"));
  auto channel = nlohmann::json::parse(channel_message(3, 0, "[1,2]"));
  EXPECT_EQ(channel,
            nlohmann::json::parse(R"({"kind":"channel","id":3,"index":0,"message":[1,2]})"));
  // An empty payload text must still give valid JSON, so it goes out as null.
  EXPECT_EQ(nlohmann::json::parse(event_message("x", 1, ""))["payload"], nullptr);
}

TEST(PageMessages, DispatchScriptKeepsOrderAndIsolatesFailures) {
  std::string script = dispatch_script({"{\"n\":1}", "{\"n\":2}"});
  auto first = script.find("{\"n\":1}");
  auto second = script.find("{\"n\":2}");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  // `try{` is four characters long, so the guarded dispatch call must be the first thing inside
  // the first try block.
  EXPECT_EQ(script.find("window.__QDRC_IPC__&&window.__QDRC_IPC__.dispatch("),
            script.find("try{") + 4);
}

TEST(PageMessages, ChannelIds) {
  EXPECT_EQ(channel_id_from("__CHANNEL__:12"), 12);
  EXPECT_EQ(channel_id_from("__CHANNEL__:"), -1);
  EXPECT_EQ(channel_id_from("__CHANNEL__:1x"), -1);
  EXPECT_EQ(channel_id_from("__CHANNEL__:-3"), -1);
  EXPECT_EQ(channel_id_from("channel:1"), -1);
}

TEST(EventNames, Validity) {
  EXPECT_TRUE(is_valid_event_name("job-progress"));
  EXPECT_TRUE(is_valid_event_name("a/b:c_d"));
  EXPECT_FALSE(is_valid_event_name(""));
  EXPECT_FALSE(is_valid_event_name("drag drop"));
  EXPECT_FALSE(is_valid_event_name("x\"y"));
}

TEST(EventRegistry, ListensOnceAndUnlistens) {
  EventRegistry registry;
  registry.listen("e", 1);
  registry.listen("e", 2);
  registry.listen("e", 1);
  EXPECT_EQ(registry.listeners("e"), (std::vector<std::int64_t>{1, 2}));
  registry.unlisten("e", 1);
  registry.unlisten("other", 2);
  EXPECT_EQ(registry.listeners("e"), (std::vector<std::int64_t>{2}));
  registry.clear();
  EXPECT_TRUE(registry.listeners("e").empty());
}

TEST(EventRegistry, RefusesListenersBeyondTheBoundPerEvent) {
  EventRegistry registry;
  // Ids from 0 up fill the event exactly, so below 3 is a listener already and 100000 would be one
  // too many.
  for (std::int64_t id = 0; id < static_cast<std::int64_t>(kMaxListenersPerEvent); ++id) {
    ASSERT_TRUE(registry.listen("job-progress", id));
  }
  EXPECT_FALSE(registry.listen("job-progress", 100000));
  // One that listens already is no new listener; another event has a bound of its own.
  EXPECT_TRUE(registry.listen("job-progress", 3));
  EXPECT_TRUE(registry.listen("drag-drop", 100000));
  EXPECT_EQ(registry.listeners("job-progress").size(), kMaxListenersPerEvent);
  // Once one has gone, another may come.
  registry.unlisten("job-progress", 0);
  EXPECT_TRUE(registry.listen("job-progress", 100000));
  EXPECT_EQ(too_many_listeners_text("job-progress"),
            "Too many listeners of event job-progress: at most 128 at once; unlisten one first");
}

TEST(UriList, LocalFilesOnly) {
  // Three of the seven lines survive: the comment, the http address, the file on another host and
  // the name with an encoded NUL are dropped. Escapes are decoded, and a bare newline ends a line
  // as CRLF does.
  auto paths = paths_from_uri_list(
      "# comment\r\nfile:///home/u/My%20Film.mkv\r\nfile://localhost/tmp/a.mp4\r\n"
      "http://example.com/x.mkv\r\nfile://other/x\r\nfile:///bad%00name\r\n"
      "file:///caf%C3%A9.mkv\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/My Film.mkv", "/tmp/a.mp4", "/café.mkv"}));
}

}  // namespace
}  // namespace qdrc::shell
