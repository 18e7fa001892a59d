// The previews folders of an application: one entry per folder while a call or a gate holds it,
// the newer call superseding the older, and the page's close.
#include "preview/preview_folders.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ffmpeg/runner.hpp"

namespace qdrc {
namespace {

class PreviewFoldersTest : public ::testing::Test {
 protected:
  // No run starts here: the tools' folder is never looked at.
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, "/nonexistent-tools");
  PreviewFolders folders;
};

TEST_F(PreviewFoldersTest, ANewerCallSupersedesTheOlderOneOfTheSameFolder) {
  auto first = folders.begin_call(*runner, "/data/previews");
  auto second = folders.begin_call(*runner, "/data/./previews/");
  EXPECT_TRUE(first->superseded());
  EXPECT_FALSE(second->superseded());
  EXPECT_EQ(first->gate(), second->gate());
  EXPECT_EQ(folders.folder_count(), 1u);

  auto elsewhere = folders.begin_call(*runner, "/other/previews");
  EXPECT_FALSE(second->superseded());
  EXPECT_FALSE(elsewhere->superseded());
  EXPECT_NE(elsewhere->gate(), second->gate());
  EXPECT_EQ(folders.folder_count(), 2u);
}

TEST_F(PreviewFoldersTest, CancelStopsTheRunningCallOnce) {
  EXPECT_FALSE(folders.cancel_call("/data/previews"));
  auto call = folders.begin_call(*runner, "/data/previews");
  EXPECT_TRUE(folders.cancel_call("/data/previews/"));
  EXPECT_TRUE(call->superseded());
  EXPECT_FALSE(folders.cancel_call("/data/previews"));
  // A call begun after the close is the folder's current one again.
  auto next = folders.begin_call(*runner, "/data/previews");
  EXPECT_FALSE(next->superseded());
  EXPECT_TRUE(folders.cancel_call("/data/previews"));
}

TEST_F(PreviewFoldersTest, TheTableHoldsOnlyTheFoldersInUse) {
  std::vector<std::shared_ptr<PreviewCall>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(folders.begin_call(*runner, "/held/" + std::to_string(i)));
  }
  for (int i = 0; i < 2000; ++i) {
    const std::string folder = "/data/" + std::to_string(i) + "/previews";
    auto call = folders.begin_call(*runner, folder);
    auto gate = folders.gate(folder);
    EXPECT_EQ(folders.folder_count(), 4u);
    EXPECT_EQ(gate, call->gate());
  }
  EXPECT_EQ(folders.folder_count(), 3u);
  // A call closed by the page but still running keeps its folder until it ends.
  EXPECT_TRUE(folders.cancel_call("/held/0"));
  EXPECT_EQ(folders.folder_count(), 3u);
  held.clear();
  EXPECT_EQ(folders.folder_count(), 0u);
  EXPECT_FALSE(folders.cancel_call("/held/1"));
}

TEST_F(PreviewFoldersTest, ACallOutlivesTheFoldersThatBeganIt) {
  std::shared_ptr<PreviewCall> call;
  {
    PreviewFolders passing;
    call = passing.begin_call(*runner, "/data/previews");
  }
  EXPECT_FALSE(call->superseded());
  auto held = call->gate()->try_lock();
  EXPECT_TRUE(held.has_value());
  held.reset();
  call.reset();  // the entry leaves a table that only it still held
}

TEST_F(PreviewFoldersTest, AFolderLetGoGetsAFreshGate) {
  auto gate = folders.gate("/data/previews");
  auto held = gate->try_lock();
  ASSERT_TRUE(held.has_value());
  // Still held: a call into the folder waits on the same gate.
  auto call = folders.begin_call(*runner, "/data/previews");
  EXPECT_EQ(call->gate(), gate);
  EXPECT_FALSE(call->gate()->try_lock().has_value());
  held.reset();
  call.reset();
  gate.reset();
  EXPECT_EQ(folders.folder_count(), 0u);
  EXPECT_TRUE(folders.gate("/data/previews")->try_lock().has_value());
}

}  // namespace
}  // namespace qdrc
