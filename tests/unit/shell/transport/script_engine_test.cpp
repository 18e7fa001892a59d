// The window's process runs WebKit's script engine as well: the values of the page's messages
// live in it, and the bridge's replies hold its contexts. The engine is built without RTTI and
// calls inline library functions that this program contains too; were the program's copies to
// take the place of the engine's own, a sanitizer build would check the engine's objects against
// type information they do not have and stop the program when the engine tears its VM down.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>

namespace {

TEST(ScriptEngine, AContextRunsAScriptAndIsReleasedInThisProcess) {
  // A shared pointer released while a weak one still watches it: the program then holds its own
  // copy of the library's release path, the one the engine's teardown calls.
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> watcher = owner;
  owner.reset();
  ASSERT_TRUE(watcher.expired());

  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join(',')", -1);
  char* text = jsc_value_to_string(value);
  EXPECT_STREQ(text, "2,4,6");
  g_free(text);
  g_object_unref(value);
  // The only context: its VM is torn down here.
  g_object_unref(context);
}

}  // namespace
