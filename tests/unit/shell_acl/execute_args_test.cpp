/*
 * Pins down which argument lists check_execute_args admits for ffmpeg and ffprobe, and how many
 * slots RunSlots hands out. The fixture puts a real file, folder and link on disk, because the
 * probe input is judged by what lies at its path. probe_of builds the admitted probe list, and the
 * refusal tests either depart from that list or keep it and change only the input.
 */
#include "acl/execute_args.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qdrc::shell::acl {
namespace {

namespace fs = std::filesystem;

// The input goes last, after a copy of kProbeShape, so the tests follow the constant when the
// shape changes.
std::vector<std::string> probe_of(const std::string& input) {
  std::vector<std::string> args(std::begin(kProbeShape), std::end(kProbeShape));
  args.push_back(input);
  return args;
}

class ExecuteArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder; a
    // leftover from an earlier process with the same id is cleared first.
    root_ = fs::temp_directory_path() / ("qdrc-execute-args-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
    // Four bytes are enough, as admission does not depend on the file being playable audio.
    std::ofstream(root_ / "clip.wav") << "RIFF";
    fs::create_symlink(root_ / "clip.wav", root_ / "link.wav");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ExecuteArgsTest, AdmitsTheVersionAndTheProgramsOwnProbe) {
  EXPECT_TRUE(check_execute_args("binaries/ffmpeg", "ffmpeg", {"-version"}).ok());
  EXPECT_TRUE(check_execute_args("binaries/ffprobe", "ffprobe", {"-version"}).ok());
  EXPECT_TRUE(check_execute_args("binaries/ffprobe", "ffprobe", probe_of(root_ / "clip.wav")).ok());
  // A link is judged by what it leads to.
  EXPECT_TRUE(check_execute_args("binaries/ffprobe", "ffprobe", probe_of(root_ / "link.wav")).ok());
}

TEST_F(ExecuteArgsTest, RefusesEveryOtherShape) {
  const std::string clip = root_ / "clip.wav";
  auto extra = probe_of(clip);
  // The rest of the list is the admitted probe, so one additional option in front must be enough
  // for a refusal.
  extra.insert(extra.begin(), "-report");
  auto reordered = probe_of(clip);
  // The same strings in another order: this case fails if the check only compares the arguments as
  // a set.
  std::swap(reordered[0], reordered[2]);
  const struct {
    const char* file_name;
    std::vector<std::string> args;
  } cases[] = {
      {"ffmpeg", {}},
      {"ffmpeg", {"-version", "-report"}},
      {"ffmpeg", {"-VERSION"}},
      {"ffmpeg", probe_of(clip)},
      {"ffprobe", {}},
      {"ffprobe", {"-i", clip}},
      {"ffprobe", extra},
      {"ffprobe", reordered},
      {"ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", clip}},
  };
  for (const auto& c : cases) {
    const std::string program = std::string("binaries/") + c.file_name;
    const auto result = check_execute_args(program, c.file_name, c.args);
    // A fatal assertion, because the next check reads error(), which a successful result does not
    // have.
    ASSERT_FALSE(result.ok()) << c.file_name << " " << c.args.size();
    EXPECT_TRUE(result.error().message.starts_with(
        "arguments not allowed on the configured shell scope for " + program +
        ": only \"-version\""))
        << result.error().message;
  }
}

// The order of the checks shows in the messages: the path ending in a newline names no existing
// file, yet it is refused for its control character and not as missing. A "file:" prefix makes
// even an existing file's path non-absolute. Files under /proc can report themselves as regular,
// so the kernel interfaces need a refusal of their own.
TEST_F(ExecuteArgsTest, TheProbeInputIsAnAbsoluteRegularFileOfADisk) {
  const struct {
    std::string input;
    const char* why;
  } cases[] = {
      {"clip.wav", "the input is not an absolute path: "},
      {"file:" + (root_ / "clip.wav").string(), "the input is not an absolute path: "},
      {"pipe:0", "the input is not an absolute path: "},
      {"", "the input is not an absolute path: "},
      {(root_ / "clip.wav").string() + "\n", "the input holds control characters: "},
      {root_ / "none.wav", "the input cannot be found: "},
      {root_ / "folder", "the input is not a regular file: "},
      {"/dev/null", "the input is not a regular file: "},
      {"/proc/self/environ", "the input is a file of a kernel interface, not a media file: "},
      {"/sys/kernel/uevent_seqnum",
       "the input is a file of a kernel interface, not a media file: "},
  };
  for (const auto& c : cases) {
    const auto result = check_execute_args("binaries/ffprobe", "ffprobe", probe_of(c.input));
    ASSERT_FALSE(result.ok()) << c.input;
    // The whole message is compared, so the input must be repeated at its end unchanged, newline
    // included.
    EXPECT_EQ(result.error().message,
              "arguments not allowed on the configured shell scope for binaries/ffprobe: " +
                  std::string(c.why) + c.input);
  }
}

TEST(RunSlots, HoldsAtMostItsCapacity) {
  RunSlots slots;
  for (std::size_t i = 0; i < kMaxExecuteRuns; ++i) EXPECT_TRUE(slots.take()) << i;
  EXPECT_FALSE(slots.take());
  // A refused take must not count as a run. If it did, the single give_back below would not free a
  // slot for the next take.
  EXPECT_FALSE(slots.take());
  slots.give_back();
  EXPECT_TRUE(slots.take());
  EXPECT_FALSE(slots.take());
}

}  // namespace
}  // namespace qdrc::shell::acl
