// The loopback HTTPS server of the updater tests (https_server.py), run as a child process for
// the life of one test. It binds 127.0.0.1 only, stops when this process closes its standard
// input (at destruction or when the test process dies) and after two minutes at the latest.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qdrc::test {

class LoopbackHttpsServer {
 public:
  // Serves `root` with the certificate `<cert_dir>/<name>.pem` and its key.
  LoopbackHttpsServer(const std::filesystem::path& root, const std::filesystem::path& cert_dir,
                      const std::string& name = "server");
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>/<path>"
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace qdrc::test
