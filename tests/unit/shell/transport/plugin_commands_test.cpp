// A plugin's command table: rows found by name, readers in order with the first refusal as the
// answer, handlers given the values, and the readers' lenient and strict forms.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/transport/plugin_commands.hpp"

namespace qdrc::shell {
namespace {

using nlohmann::json;

// One call and what it was answered.
struct Answered {
  // Empty until the responder answers, which tells a call still waiting from one that was refused
  // (false).
  std::optional<bool> ok;
  json value;
};

// The responder writes through a reference, so `out` must outlive every copy of it, even an unused
// one: dropping the last copy unanswered also writes a refusal here. Callers therefore declare
// `out` before the call.
PluginCall call_of(std::string command, json args, Answered& out) {
  PluginCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.responder = Responder([&out](bool ok, json value) {
    out.ok = ok;
    out.value = std::move(value);
  });
  return call;
}

Answered run(const CommandTable& table, std::string command, json args, bool* found = nullptr) {
  Answered out;
  PluginCall call = call_of(std::move(command), std::move(args), out);
  const bool handled = table.handle(call);
  if (found != nullptr) *found = handled;
  return out;
}

// Builds a reader that always refuses and counts its runs through `reads`, which must outlive the
// table holding the reader. The ArgRead<int> return type gives the handler an int parameter for
// it, though no int is ever produced.
auto refusing(std::string text, int* reads) {
  return [text = std::move(text), reads](const PluginCall&) -> ArgRead<int> {
    ++*reads;
    return ArgRefusal{text};
  };
}

TEST(PluginCommands, RunsTheRowOfTheCallsNameWithTheReadValuesInOrder) {
  const CommandTable table(
      "demo",
      {
          plugin_command("greet", answering([](const std::string& who, const std::string& how) {
                           // Each reader fills the handler parameter at its own position: `who`
                           // reads "Ada", `how` is missing and falls back to "Hello", which gives
                           // "Hello, Ada". The function only returns a value; `answering` makes
                           // that value the call's answer.
                           return json(how + ", " + who);
                         }),
                         text_arg_or("who"), text_arg_or("how", "Hello")),
          plugin_command("none", answering([] { return json(nullptr); })),
      });
  bool found = false;
  const Answered greeted = run(table, "greet", {{"who", "Ada"}}, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(greeted.ok, true);
  EXPECT_EQ(greeted.value, "Hello, Ada");
  EXPECT_EQ(run(table, "none", json::object()).value, nullptr);

  const Answered missing = run(table, "greets", json::object(), &found);
  EXPECT_FALSE(found);
  // No row answered: the call went unanswered, and the plugin decides what it answers.
  EXPECT_EQ(missing.ok, false);
  EXPECT_EQ(missing.value, "the plugin dropped the call");
  EXPECT_EQ(table.names(), (std::vector<std::string>{"greet", "none"}));
  EXPECT_EQ(table.plugin(), "demo");
}

TEST(PluginCommands, TheFirstRefusalAnswersAndNeitherLaterReadersNorTheHandlerRun) {
  int first = 0, second = 0, ran = 0;
  // This handler is not wrapped in `answering`, so it takes the call itself, followed by one int
  // for each reader.
  const CommandTable table("demo", {plugin_command(
                                       "go", [&ran](PluginCall&, int, int) { ++ran; },
                                       refusing("first", &first), refusing("second", &second))});
  const Answered out = run(table, "go", json::object());
  EXPECT_EQ(out.ok, false);
  EXPECT_EQ(out.value, "first");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(ran, 0);
}

TEST(PluginCommands, AHandlerThatThrowsIsAnsweredWithTheCallsFullName) {
  const CommandTable table(
      "demo", {plugin_command("boom", [](PluginCall&) { throw std::runtime_error("broke"); })});
  const Answered out = run(table, "boom", json::object());
  EXPECT_EQ(out.ok, false);
  // The full name joins the table's plugin name and the row's name, `demo` and `boom`; the
  // exception's own text comes after it.
  EXPECT_EQ(out.value, "invalid args for command plugin:demo|boom: broke");
}

TEST(PluginCommands, AHandlerMayAnswerLaterThroughItsCopyOfTheResponder) {
  Responder kept;
  const CommandTable table(
      "demo", {plugin_command("later", [&kept](PluginCall& call) { kept = call.responder; })});
  Answered out;
  {
    // The call dies at the end of this block. Only the copy in `kept` then holds the responder,
    // which is why no refusal for a dropped call has been recorded when `ok` is checked below.
    PluginCall call = call_of("later", json::object(), out);
    ASSERT_TRUE(table.handle(call));
  }
  EXPECT_FALSE(out.ok.has_value());
  kept.resolve(7);
  EXPECT_EQ(out.ok, true);
  EXPECT_EQ(out.value, 7);
}

TEST(PluginCommands, TheHandlerFunctionSharesTheTableAcrossCopies) {
  std::function<bool(PluginCall&)> handle;
  {
    // The table is gone before the function is called, so the function has to keep the rows alive
    // itself, and so does each copy of it.
    const CommandTable table("demo", {plugin_command("one", answering([] { return json(1); }))});
    handle = table.handler();
  }
  auto copy = handle;
  Answered out;
  PluginCall call = call_of("one", json::object(), out);
  EXPECT_TRUE(copy(call));
  EXPECT_EQ(out.value, 1);
  PluginCall other = call_of("two", json::object(), out);
  EXPECT_FALSE(copy(other));
}

// Readers of one argument: what they give for a value, a value of another type, and none.
template <class Reader>
auto read(const Reader& reader, json args, std::string command = "cmd") {
  // No responder is set: a reader hands back its value or refusal as its result, and answering the
  // call is left to the table.
  PluginCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  return reader(call);
}

TEST(PluginArgReaders, TextsFallBackWhenMissingOrOfAnotherType) {
  EXPECT_EQ(read(text_arg_or("k"), {{"k", "v"}}).value(), "v");
  EXPECT_EQ(read(text_arg_or("k", "d"), {{"k", 5}}).value(), "d");
  EXPECT_EQ(read(text_arg_or("k", "d"), json::object()).value(), "d");
  // Arguments that are not an object hold no named values, even when the array contains the text
  // "k".
  EXPECT_EQ(read(text_arg_or("k", "d"), json::array({"k"})).value(), "d");
}

TEST(PluginArgReaders, ValuesObjectsAndListsFallBackToTheirEmptyForms) {
  EXPECT_EQ(read(value_arg("p"), {{"p", {1, 2}}}).value(), json({1, 2}));
  EXPECT_EQ(read(value_arg("p"), json::object()).value(), nullptr);
  EXPECT_EQ(read(value_arg("p"), json("p")).value(), nullptr);

  EXPECT_EQ(read(object_arg_or_empty("o"), {{"o", {{"a", 1}}}}).value(), json({{"a", 1}}));
  EXPECT_EQ(read(object_arg_or_empty("o"), {{"o", 3}}).value(), json::object());

  // Entries that are not texts are skipped, not refused: of "a", 1, "b" and null, the first and
  // third stay, in their order.
  EXPECT_EQ(read(text_list_arg("l"), {{"l", {"a", 1, "b", nullptr}}}).value(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read(text_list_arg("l"), {{"l", "a"}}).value().empty());
}

TEST(PluginArgReaders, IntegersAreStrictUnlessGivenAFallback) {
  EXPECT_EQ(read(integer_arg("id"), {{"id", 12}}).value(), 12);
  // A fraction is refused, not cut down to 1, and below the text "12" is not converted either.
  // With `int_arg_or` the same kinds of mistake give the fallback.
  auto refused = read(integer_arg("id"), {{"id", 1.5}}, "watch");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "invalid args for command watch: id must be an integer");
  EXPECT_FALSE(read(integer_arg("id"), json::object()));
  EXPECT_FALSE(read(integer_arg("id"), {{"id", "12"}}));

  EXPECT_EQ(read(int_arg_or("code", 0), {{"code", 3}}).value(), 3);
  EXPECT_EQ(read(int_arg_or("code", 0), {{"code", "3"}}).value(), 0);
  EXPECT_EQ(read(int_arg_or("code", 4), json::object()).value(), 4);
}

TEST(PluginArgReaders, RefusalTextsHaveTheTwoFormsThePageKnows) {
  EXPECT_EQ(plugin_args_text("execute", "every argument must be a text"),
            "invalid args for command execute: every argument must be a text");
  EXPECT_EQ(invalid_args_text("rid", "install", "expected the resource id of an update"),
            "invalid args `rid` for command `install`: expected the resource id of an update");
  // A null pointer stands for both a missing key and arguments that are not an object, so callers
  // must test it before they read through it.
  EXPECT_EQ(find_arg(json::array(), "k"), nullptr);
  EXPECT_EQ(find_arg(json{{"k", 1}}, "j"), nullptr);
  EXPECT_EQ(*find_arg(json{{"k", 1}}, "k"), 1);
}

}  // namespace
}  // namespace qdrc::shell
