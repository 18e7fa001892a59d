/*
 * Drives the check on arguments for ffmpeg and ffprobe, which admits a lone -version or, for
 * ffprobe, a fixed probe ending in an input file. For a probe the check answers a descriptor of
 * the file it opened, and input_through turns that into the name to hand to the tool, so both
 * stages speak of one file. The run slots tested last are a separate counter.
 */
#include "shell/acl/execute_args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

namespace qdrc::shell::acl {
namespace {

namespace fs = std::filesystem;

// kProbeShape is the fixed part; the input is the one argument that varies, and it comes last.
std::vector<std::string> probe_of(const std::string& input) {
  std::vector<std::string> args(std::begin(kProbeShape), std::end(kProbeShape));
  args.push_back(input);
  return args;
}

// Gives each test a fresh tree with a regular file, a FIFO and several links. "linked" points back
// at the tree itself, so linked/clip.wav is the same file as clip.wav with a link on the way.
class ExecuteArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    root_ = fs::temp_directory_path() / ("qdrc-execute-args-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "clip.wav") << "RIFF";
    fs::create_symlink(root_ / "clip.wav", root_ / "link.wav");
    fs::create_directory_symlink("/proc/self/fd", root_ / "fds");
    fs::create_directory_symlink(root_, root_ / "linked");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    // A regular file this process holds open: its /proc/self/fd name leads to it, here.
    open_file_ = Fd(::open((root_ / "clip.wav").c_str(), O_RDONLY | O_CLOEXEC));
  }
  void TearDown() override {
    open_file_ = Fd();
    // Links are removed and not followed, so "linked" does not lead round in a circle and "fds"
    // does not lead into /proc.
    fs::remove_all(root_);
  }

  // Sole owner of a descriptor, with -1 meaning none. A move leaves -1 behind, so the descriptor
  // is closed once, by its last owner.
  struct Fd {
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
      return *this;
    }
    ~Fd() {
      if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int fd_ = -1;
  };

  static constexpr const char* kDeviceText =
      "the input is a device or a process's file, not a media file: ";
  static constexpr const char* kLinkText = "the input is reached through a link: ";
  fs::path root_;
  Fd open_file_;
};

TEST_F(ExecuteArgsTest, AdmitsTheVersionAndTheProgramsOwnProbe) {
  EXPECT_TRUE(check_execute_args("binaries/ffmpeg", "ffmpeg", {"-version"}).ok());
  EXPECT_TRUE(check_execute_args("binaries/ffprobe", "ffprobe", {"-version"}).ok());
  EXPECT_TRUE(check_execute_args("binaries/ffprobe", "ffprobe", probe_of(root_ / "clip.wav")).ok());
}

TEST_F(ExecuteArgsTest, AnswersTheCheckedFileOpenSoThatANameFlippedLaterDoesNotCount) {
  const fs::path clip = root_ / "clip.wav";
  auto version = check_execute_args("binaries/ffprobe", "ffprobe", {"-version"});
  ASSERT_TRUE(version.ok());
  // -version names no file, so the check succeeds with an empty descriptor.
  EXPECT_FALSE(version.value().valid());
  auto checked = check_execute_args("binaries/ffprobe", "ffprobe", probe_of(clip));
  ASSERT_TRUE(checked.ok());
  ASSERT_TRUE(checked.value().valid());
  // The name now leads to a FIFO; the name the tool is given still leads to the file checked,
  // and opening it waits for no writer.
  fs::rename(clip, root_ / "moved.wav");
  fs::rename(root_ / "fifo", clip);
  const std::string through = input_through(checked.value());
  EXPECT_EQ(through, "/proc/self/fd/" + std::to_string(checked.value().get()));
  Fd reopened(::open(through.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(reopened.get(), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(reopened.get(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Opening the name again gives a new file position, so this read starts at the first byte.
  char head[4] = {};
  EXPECT_EQ(::read(reopened.get(), head, 4), 4);
  EXPECT_EQ(std::string(head, 4), "RIFF");
}

TEST_F(ExecuteArgsTest, RefusesEveryOtherShape) {
  const std::string clip = root_ / "clip.wav";
  auto extra = probe_of(clip);
  extra.insert(extra.begin(), "-report");
  auto reordered = probe_of(clip);
  // The same arguments in another order: the shape is matched by position.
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
    ASSERT_FALSE(result.ok()) << c.file_name << " " << c.args.size();
    EXPECT_TRUE(result.error().message.starts_with(
        "arguments not allowed on the configured shell scope for " + program +
        ": only \"-version\""))
        << result.error().message;
  }
}

// The expected text tells which rule refused, so an input turned down for the wrong reason fails
// too. /proc/self/fd/N leads to a regular file here and must still be refused as a process's file,
// while fds/N reaches the same file and is refused for the link.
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
      {root_ / "fifo", "the input is not a regular file: "},
      {"/sys/kernel/uevent_seqnum",
       "the input is a file of a kernel interface, not a media file: "},
      // The tool opens the name again in its own process, where these are its own descriptors
      // (its standard error: a probe that waits for itself), or what the link leads to then.
      {"/dev/null", kDeviceText},
      {"/dev/stderr", kDeviceText},
      {"/dev/fd/1", kDeviceText},
      {"/proc/self/environ", kDeviceText},
      {"/proc/self/fd/" + std::to_string(open_file_.get()), kDeviceText},
      {root_ / "link.wav", kLinkText},
      {root_ / "fds" / std::to_string(open_file_.get()), kLinkText},
      {root_ / "linked" / "clip.wav", kLinkText},
  };
  for (const auto& c : cases) {
    const auto result = check_execute_args("binaries/ffprobe", "ffprobe", probe_of(c.input));
    ASSERT_FALSE(result.ok()) << c.input;
    // The input ends the message unchanged, even the newline of the control-character case.
    EXPECT_EQ(result.error().message,
              "arguments not allowed on the configured shell scope for binaries/ffprobe: " +
                  std::string(c.why) + c.input);
  }
}

// A refused take must leave the count alone. With the slots full, two refusals and one give_back
// leave exactly one slot: the next take succeeds and the one after it fails. Had the refusals
// counted, the first of these would fail too.
TEST(RunSlots, HoldsAtMostItsCapacity) {
  RunSlots slots;
  for (std::size_t i = 0; i < kMaxExecuteRuns; ++i) EXPECT_TRUE(slots.take()) << i;
  EXPECT_FALSE(slots.take());
  EXPECT_FALSE(slots.take());
  slots.give_back();
  EXPECT_TRUE(slots.take());
  EXPECT_FALSE(slots.take());
}

}  // namespace
}  // namespace qdrc::shell::acl
