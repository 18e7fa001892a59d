#include "shell/process/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/files/data_files.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc::shell {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
constexpr std::string_view kPresented = "presented\n";
// The first program answers from its window's loop; a loop busy with a start-up may take a
// while, and a start that gets no answer still ends (only its message differs). The wait covers
// the connection as well: a first program that does not accept (stopped, or stuck in a call)
// leaves later starts queued on its socket, and once its backlog is full a connection waits
// for room.
constexpr std::chrono::milliseconds kAnswerWait{10000};
// How often a connection refused for a full backlog is tried again (the kernel tells nobody
// when room is made).
constexpr std::chrono::milliseconds kBacklogRetry{50};

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects the non-blocking socket `fd` before `deadline`; false when it cannot.
bool connect_before(int fd, const sockaddr_un& address, Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return true;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN) {
      // The listener's backlog is full: wait a little and try again while time is left.
      const int left = milliseconds_until(deadline);
      if (left == 0) return false;
      (void)::poll(nullptr, 0, std::min<int>(left, static_cast<int>(kBacklogRetry.count())));
      continue;
    }
    if (error != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, milliseconds_until(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int status = 0;
    socklen_t size = sizeof(status);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size) == 0 && status == 0;
  }
}

bool socket_address(const std::filesystem::path& data_dir, sockaddr_un& address) {
  const std::string path = (data_dir / kSocketName).string();
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

UniqueFd listen_beside_lock(const std::filesystem::path& data_dir) {
  sockaddr_un address{};
  if (!socket_address(data_dir, address)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  // The lock is ours, so a socket file left there is a dead program's.
  (void)::unlink(address.sun_path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return UniqueFd();
  }
  (void)::chmod(address.sun_path, 0600);
  return fd;
}

// A data folder that an earlier start made under a loose umask is its owner's alone again.
void restrict_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_uid == ::geteuid() &&
      (info.st_mode & 07777) != 0700) {
    (void)::fchmod(fd.get(), 0700);
  }
}

}  // namespace

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
  if (this != &other) {
    reset();
    outcome = other.outcome;
    problem = std::move(other.problem);
    lock_fd_ = std::move(other.lock_fd_);
    listen_fd_ = std::move(other.listen_fd_);
  }
  return *this;
}

InstanceClaim::~InstanceClaim() {
  reset();
}

void InstanceClaim::reset() {
  listen_fd_.reset();
  // The socket file stays: the next holder of the lock replaces it.
  lock_fd_.reset();
}

InstanceClaim claim_data_folder(const std::filesystem::path& data_dir) {
  InstanceClaim claim;
  if (Status made = make_private_dirs(data_dir); !made) {
    claim.problem = app_error_message(made.error());
    return claim;
  }
  restrict_folder(data_dir);
  const std::string lock_path = (data_dir / kLockName).string();
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    claim.problem = lock_path + ": " + std::strerror(errno);
    return claim;
  }
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    fd.reset();
    if (error == EWOULDBLOCK) {
      claim.outcome = InstanceOutcome::already_running;
    } else {
      claim.problem = lock_path + ": " + std::strerror(error);
    }
    return claim;
  }
  claim.outcome = InstanceOutcome::first;
  claim.lock_fd_ = std::move(fd);
  claim.listen_fd_ = listen_beside_lock(data_dir);
  return claim;
}

bool ask_running_to_present(const std::filesystem::path& data_dir) {
  sockaddr_un address{};
  if (!socket_address(data_dir, address)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  bool presented = false;
  if (connect_before(fd.get(), address, deadline)) {
    std::string answer;
    pollfd wait{fd.get(), POLLIN, 0};
    while (answer.size() < kPresented.size() &&
           ::poll(&wait, 1, milliseconds_until(deadline)) > 0) {
      char buffer[16];
      ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    presented = answer == kPresented;
  }
  return presented;
}

int accept_present_request(int listening) {
  int connection;
  do {
    connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (connection < 0 && errno == EINTR);
  return connection;
}

void finish_present_request(int connection) {
  const UniqueFd held(connection);
  // One short answer into an empty socket buffer; a peer that went away is no concern.
  (void)::send(held.get(), kPresented.data(), kPresented.size(), MSG_NOSIGNAL);
}

}  // namespace qdrc::shell
