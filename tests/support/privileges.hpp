// Runs a check as an ordinary user would see it, even when the tests run as root.
//
// access(W_OK) is true for root on any mode, because the kernel grants CAP_DAC_OVERRIDE. The
// helper runs the function on a fresh thread and drops the file-permission capabilities from
// that thread alone (Linux keeps capabilities per thread), so read-only modes count again; the
// rest of the test process keeps its privileges.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <utility>

namespace qdrc::test {

inline bool drop_file_capabilities_of_this_thread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

template <class F>
auto as_unprivileged(F function) {
  std::optional<decltype(function())> result;
  std::thread worker([&] {
    drop_file_capabilities_of_this_thread();
    result.emplace(function());
  });
  worker.join();
  return std::move(*result);
}

}  // namespace qdrc::test
