// The parts of the shell's runtime: the page's outbox and its documents, how the main loop ends,
// the window's handles. The test's thread is the main thread: it runs the default main context,
// as the window's loop does, to drain the main queue.
#include "shell/transport/shell_runtime.hpp"
#include "main_loop_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace qdrc::shell {
namespace {

using test::run_main_until;

TEST(ShellRuntimeParts, EventsGoToTheCurrentDocumentsListenersOnly) {
  auto runtime = std::make_shared<ShellRuntime>();
  PageOutbox& page = runtime->page;
  EXPECT_TRUE(page.listen("job-progress", 1));
  EXPECT_TRUE(page.listen("job-progress", 2));
  page.deliver_event("job-progress", "{}");
  page.deliver_event("nobody-listens", "{}");
  EXPECT_EQ(page.queued(), 2u);
  page.unlisten("job-progress", 2);
  page.deliver_event("job-progress", "{}");
  EXPECT_EQ(page.queued(), 3u);
  // Without a view the messages go nowhere, and they do not wait for one.
  runtime->flush_outbox();
  EXPECT_EQ(page.queued(), 0u);
  page.new_document();
  page.deliver_event("job-progress", "{}");
  EXPECT_EQ(page.queued(), 0u);
}

TEST(ShellRuntimeParts, AChannelOfAnOlderDocumentIsDropped) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto runtime = std::make_shared<ShellRuntime>();
  PageOutbox& page = runtime->page;
  Channel channel = page.channel(7);
  channel.send(nlohmann::json::array({1}));
  ASSERT_TRUE(run_main_until([&] { return page.queued() == 1; }));

  page.new_document();
  channel.send(nlohmann::json::array({2}));
  // A marker posted after the send: once it has run, the send's closure has run too.
  bool marker_ran = false;
  runtime->queue->post([&] { marker_ran = true; });
  ASSERT_TRUE(run_main_until([&] { return marker_ran; }));
  EXPECT_EQ(page.queued(), 1u);
  runtime->queue->close();
  g_main_context_release(nullptr);
}

TEST(ShellRuntimeParts, TheLoopEndsOnceAndKeepsItsExit) {
  LoopControl loop;
  int quits = 0;
  loop.quit();  // no quit call yet: nothing happens
  loop.set_quit([&] { ++quits; });
  loop.quit();
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(loop.ending());
  EXPECT_EQ(loop.exit_code(), 0);
  EXPECT_FALSE(loop.restart_requested());
  loop.set_exit_code(3);
  loop.request_restart();
  loop.loop_ended();
  loop.quit();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(loop.ending());
  EXPECT_EQ(loop.exit_code(), 3);
  EXPECT_TRUE(loop.restart_requested());
}

TEST(ShellRuntimeParts, TheWindowsHandlesComeAndGo) {
  ShellRuntime runtime;
  EXPECT_EQ(runtime.window.toplevel(), nullptr);
  EXPECT_EQ(runtime.window.view(), nullptr);
  EXPECT_EQ(runtime.window.label(), "main");
  auto* toplevel = reinterpret_cast<GtkWindow*>(0x10);
  auto* view = reinterpret_cast<WebKitWebView*>(0x20);
  runtime.window.attach(toplevel, view);
  EXPECT_EQ(runtime.window.toplevel(), toplevel);
  EXPECT_EQ(runtime.window.view(), view);
  runtime.window.forget();
  EXPECT_EQ(runtime.window.toplevel(), nullptr);
  EXPECT_EQ(runtime.window.view(), nullptr);
}

TEST(ShellRuntimeParts, WhatTheProgramKnowsOfItselfIsFixed) {
  ShellIdentity identity;
  identity.product_name = "Product";
  identity.version = "1.2.3";
  identity.identifier = "org.example.product";
  identity.executable = "/opt/product/bin/product";
  const ShellRuntime runtime(identity);
  EXPECT_EQ(runtime.about.product_name, "Product");
  EXPECT_EQ(runtime.about.version, "1.2.3");
  EXPECT_EQ(runtime.about.identifier, "org.example.product");
  EXPECT_EQ(runtime.about.executable, "/opt/product/bin/product");
  EXPECT_EQ(runtime.app(), nullptr);
  EXPECT_FALSE(runtime.core().working_on_a_job());
}

}  // namespace
}  // namespace qdrc::shell
