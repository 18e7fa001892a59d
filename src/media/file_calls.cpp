#include "media/file_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "media/netfs.hpp"
#include "media/paths.hpp"

namespace qdrc::detail {

std::shared_ptr<FileCallDone> FileCallDone::make() {
  return std::shared_ptr<FileCallDone>(
      new FileCallDone(UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))));
}

void FileCallDone::signal() {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
  (void)ignored;
}

bool FileCallDone::signalled() const {
  pollfd poll_fd{fd_.get(), POLLIN, 0};
  return ::poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLIN) != 0;
}

Task<bool> FileCallDone::wait() {
  // The stream borrows our descriptor and lets go of it before it goes: a waiting call costs one
  // descriptor, not two.
  asio::posix::stream_descriptor notice(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  notice.assign(fd_.get(), ec);
  // The reactor could not take the notice (its epoll_ctl failed: out of memory, or the
  // registration limit reached): the call is no less done for that, and is looked at instead.
  // Nobody cancelled it.
  if (ec) co_return co_await wait_unless([] { return false; });
  struct Borrowed {
    asio::posix::stream_descriptor& stream;
    ~Borrowed() { (void)stream.release(); }
  } borrowed{notice};
  auto [wait_ec] = co_await notice.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
  // Only the pool's own stop ends the wait; any other failure of the reactor's wait is no
  // answer of the call either.
  if (wait_ec == asio::error::operation_aborted) co_return false;
  if (signalled()) co_return true;
  // Woken without the notice written. The reactor can hand a readiness report of a descriptor
  // that was just deregistered to the next one registered in its place (the numbers and the
  // reactor's records of them are reused as calls come and go), so a wake-up is only a hint:
  // from here on the notice itself is looked at, as wait_unless does.
  co_return co_await wait_unless([] { return false; });
}

Task<bool> FileCallDone::wait_unless(std::function<bool()> stop) {
  // Polled: what `stop` watches (a cancel flag) has no notice to wait on. Local calls end within
  // the first short intervals; a call that hangs is looked at a few times a second.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::chrono::milliseconds interval{1};
  for (;;) {
    if (signalled()) co_return true;
    if (stop()) co_return false;
    timer.expires_after(interval);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    interval = std::min(interval * 2, std::chrono::milliseconds(200));
  }
}

namespace {

// How many links one path may pass through (the kernel's own limit).
constexpr int kMaxLinks = 40;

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

// Queues `job` on the lane `key`; the refusal when the lane is full or has no thread to run it.
std::optional<AppError> enqueue(const std::string& key, std::function<void()> job) {
  Lanes& state = lanes();
  std::lock_guard lock(state.mutex);
  Lane& lane = state.by_mount[key];
  if (lane.jobs.size() >= kFileCallsWaitingPerMount) {
    return lane_full_error(key, lane.jobs.size() + static_cast<std::size_t>(lane.running));
  }
  lane.jobs.push_back(std::move(job));
  if (lane.running >= kFileCallsPerMount) return std::nullopt;
  ++lane.running;
  try {
    std::thread(drain_lane, key).detach();
    return std::nullopt;
  } catch (const std::system_error&) {
    --lane.running;
  }
  // A thread of the lane that still runs takes the job in turn.
  if (lane.running > 0) return std::nullopt;
  lane.jobs.pop_back();
  if (lane.jobs.empty()) state.by_mount.erase(key);
  return AppError::io(std::make_error_code(std::errc::resource_unavailable_try_again),
                      "No thread could be started for file calls on " + key);
}

// A path on its way to the mount it leads to: `resolved` holds no link (and lies on a known
// mount), `rest` the components still to walk, the next one last.
struct Walk {
  std::string mountinfo;
  std::string resolved;
  std::vector<std::string> rest;
  int links = 0;
  FileCall call;
};

void push_components(std::vector<std::string>& rest, std::string_view text) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") found.emplace_back(part);
    pos = end + 1;
  }
  rest.insert(rest.end(), found.rbegin(), found.rend());
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> link_target(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// What cannot be resolved further (missing, unreadable, too many links) is taken as written.
void take_rest_as_written(Walk& walk, const std::string& from) {
  std::string text = from;
  for (auto it = walk.rest.rbegin(); it != walk.rest.rend(); ++it) text = joined(text, *it);
  walk.rest.clear();
  walk.resolved = std::move(text);
}

void step(const std::shared_ptr<Walk>& walk, const std::string& lane);

void go_to_lane(const std::shared_ptr<Walk>& walk, const std::string& key) {
  if (auto refused = enqueue(key, [walk, key] { step(walk, key); })) {
    walk->call.refuse(std::move(*refused));
  }
}

// Resolves as far as the lane it runs on may: every lstat and readlink here asks the mount that
// holds `resolved`, which is this lane's. Moves on to another lane when the walk arrives on
// another mount, and runs the call once nothing is left to resolve.
void step(const std::shared_ptr<Walk>& walk, const std::string& lane) {
  for (;;) {
    const std::string here = file_call_lane(walk->mountinfo, walk->resolved);
    if (here != lane) {
      go_to_lane(walk, here);
      return;
    }
    if (walk->rest.empty()) {
      walk->call.run(lane);
      return;
    }
    const std::string name = std::move(walk->rest.back());
    walk->rest.pop_back();
    if (name == "..") {
      walk->resolved = parent_of(walk->resolved);
      continue;
    }
    const std::string next = joined(walk->resolved, name);
    // A mount's root is no link, and looking at it is a call of that mount, not of this one.
    if (file_call_lane(walk->mountinfo, next) == next) {
      walk->resolved = next;
      continue;
    }
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      take_rest_as_written(*walk, next);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      walk->resolved = next;
      continue;
    }
    std::optional<std::string> target = link_target(next);
    if (!target || ++walk->links > kMaxLinks) {
      take_rest_as_written(*walk, next);
      continue;
    }
    if (target->front() == '/') walk->resolved = "/";
    push_components(walk->rest, *target);
  }
}

}  // namespace

std::string file_call_lane(std::string_view mountinfo, std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  return netfs::mount_point(mountinfo, path).value_or("/");
}

AppError lane_full_error(const std::string& mount, std::size_t waiting) {
  return AppError::path("The share at " + mount + " does not answer: " + std::to_string(waiting) +
                        " file checks there are still waiting. Try again when it answers.");
}

void submit_file_call(std::string_view path, FileCall call) {
  auto walk = std::make_shared<Walk>();
  walk->mountinfo = read_mount_table();
  walk->call = std::move(call);
  if (path.empty() || path.front() != '/') {
    walk->resolved = "/";
  } else {
    // A mount point in the table is a path without links: the walk starts at the deepest one
    // that holds the text.
    walk->resolved = file_call_lane(walk->mountinfo, path);
    push_components(walk->rest, path.substr(walk->resolved.size()));
  }
  go_to_lane(walk, file_call_lane(walk->mountinfo, walk->resolved));
}

}  // namespace qdrc::detail

namespace qdrc {

Task<std::vector<std::string>> checked_regular_file(std::string path) {
  std::function<Result<std::vector<std::string>>()> check = [path] {
    return Result<std::vector<std::string>>(checked_regular_files({path}));
  };
  auto checked = co_await run_file_call(path, std::move(check));
  if (!checked) co_return std::vector<std::string>{};
  co_return std::move(*checked);
}

}  // namespace qdrc
