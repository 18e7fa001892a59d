// The build settings of the updater. Compiled once per variant: the program's (system trust
// store only) and the tests' (which also set the test-only CA file).
#include "shell/updater/updater.hpp"

#ifndef QDRC_UPDATER_ENDPOINT
#error "QDRC_UPDATER_ENDPOINT must be set by the build"
#endif
#ifndef QDRC_UPDATER_PUBKEY
#error "QDRC_UPDATER_PUBKEY must be set by the build"
#endif
#ifndef QDRC_UPDATER_MAX_PACKAGE_BYTES
#error "QDRC_UPDATER_MAX_PACKAGE_BYTES must be set by the build"
#endif
#ifndef QDRC_UPDATER_FFMPEG
#error "QDRC_UPDATER_FFMPEG must be set by the build"
#endif
#ifndef QDRC_UPDATER_FFPROBE
#error "QDRC_UPDATER_FFPROBE must be set by the build"
#endif
#ifndef QDRC_UPDATER_TEST_CA
#define QDRC_UPDATER_TEST_CA ""
#endif

namespace qdrc::updater {

UpdaterConfig build_updater_config(std::string current_version) {
  UpdaterConfig config;
  config.endpoint = QDRC_UPDATER_ENDPOINT;
  config.pubkey = QDRC_UPDATER_PUBKEY;
  config.current_version = std::move(current_version);
  config.max_package_bytes = QDRC_UPDATER_MAX_PACKAGE_BYTES;
  config.transport.ca_file = QDRC_UPDATER_TEST_CA;
  config.system_tools = {QDRC_UPDATER_FFMPEG, QDRC_UPDATER_FFPROBE};
  return config;
}

}  // namespace qdrc::updater
