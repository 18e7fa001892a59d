#include "media/file_calls.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "media/netfs.hpp"

namespace qdrc::detail {

std::shared_ptr<FileCallDone> FileCallDone::make() {
  return std::shared_ptr<FileCallDone>(new FileCallDone(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
}

FileCallDone::~FileCallDone() {
  if (fd_ >= 0) ::close(fd_);
}

void FileCallDone::signal() {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(fd_, &one, sizeof one);
  (void)ignored;
}

Task<bool> FileCallDone::wait() {
  asio::posix::stream_descriptor notice(co_await asio::this_coro::executor);
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) co_return false;
  boost::system::error_code ec;
  notice.assign(fd, ec);
  if (ec) {
    ::close(fd);
    co_return false;
  }
  auto [wait_ec] = co_await notice.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
  co_return !wait_ec;
}

namespace {

struct Lane {
  std::deque<std::function<void()>> jobs;
  int running = 0;
};

// Never destroyed: a lane thread may still be stuck in a call while the program exits.
struct Lanes {
  std::mutex mutex;
  std::unordered_map<std::string, Lane> by_mount;
};

Lanes& lanes() {
  static auto* instance = new Lanes();
  return *instance;
}

std::string read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the lane's jobs until it has none.
void drain_lane(const std::string& key) {
  Lanes& state = lanes();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(state.mutex);
      Lane& lane = state.by_mount[key];
      if (lane.jobs.empty()) {
        if (--lane.running == 0) state.by_mount.erase(key);
        return;
      }
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
    }
    job();
  }
}

}  // namespace

std::string file_call_lane(std::string_view mountinfo, std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  return netfs::mount_point(mountinfo, path).value_or("/");
}

void submit_file_call(std::string_view path, std::function<void()> job) {
  std::string key = file_call_lane(read_mount_table(), path);
  Lanes& state = lanes();
  {
    std::lock_guard lock(state.mutex);
    Lane& lane = state.by_mount[key];
    lane.jobs.push_back(std::move(job));
    if (lane.running >= kFileCallsPerMount) return;
    ++lane.running;
    try {
      std::thread(drain_lane, key).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the job runs below, on the caller's thread.
    }
  }
  drain_lane(key);
}

}  // namespace qdrc::detail
