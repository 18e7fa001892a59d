/*
 * Checks GPU detection against made-up device folders filled from a table of names. A render node
 * under dri or a numbered nvidia device counts; display cards and the driver's control entries do
 * not.
 */
#include "shell/window/gpu_device.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace qdrc::shell {
namespace {

namespace fs = std::filesystem;

TEST(GpuDevice, FoundByRenderNodeOrDriverDevice) {
  struct Case {
    std::vector<std::string> entries;  // relative to the device folder
    bool gpu;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"dri/card0"}, false},  // display output only (e.g. a virtual frame buffer)
      {{"dri/renderD128"}, true},
      {{"dri/card0", "dri/renderD129"}, true},
      {{"nvidia0", "nvidiactl"}, true},
      {{"nvidiactl", "nvidia-modeset", "nvidia-uvm"}, false},
      {{"renderD128"}, false},  // not under dri
  };
  for (const Case& c : cases) {
    const fs::path dev = fs::path(::testing::TempDir()) / "qdrc-gpu-dev";
    // Clears what an interrupted run may have left, since a stale entry would change the result.
    fs::remove_all(dev);
    fs::create_directories(dev);
    for (const std::string& entry : c.entries) {
      fs::create_directories((dev / entry).parent_path());
      // Ordinary one-byte files take the place of device nodes, so detection has to work from
      // names and not from the file type.
      std::ofstream(dev / entry).put('\0');
    }
    std::string listed;
    for (const std::string& entry : c.entries) listed += entry + " ";
    EXPECT_EQ(has_gpu_device(dev), c.gpu) << listed;
    fs::remove_all(dev);
  }
}

TEST(GpuDevice, MissingFolderMeansNone) {
  EXPECT_FALSE(has_gpu_device(fs::path(::testing::TempDir()) / "qdrc-no-such-dev"));
}

}  // namespace
}  // namespace qdrc::shell
