// Compiled with the values of one program (see deployment.hpp); the build passes them.
#include "shell/context/deployment.hpp"

#if !defined(QDRC_PROGRAM_VERSION) || !defined(QDRC_UPDATER_ENDPOINT) || \
    !defined(QDRC_UPDATER_PUBKEY)
#error "the build sets QDRC_PROGRAM_VERSION, QDRC_UPDATER_ENDPOINT and QDRC_UPDATER_PUBKEY"
#endif

namespace qdrc::shell {

namespace {

// The version stands in the program image behind a mark, "quillbrook-drc-version:<version>",
// so that the release script can read which version a built program is before it signs it.
constexpr char kMarkedVersion[] = "quillbrook-drc-version:" QDRC_PROGRAM_VERSION;
constexpr std::size_t kMarkSize = sizeof("quillbrook-drc-version:") - 1;

}  // namespace

const Deployment& deployment() {
  static constexpr Deployment kDeployment{std::string_view(kMarkedVersion).substr(kMarkSize),
                                          QDRC_UPDATER_ENDPOINT, QDRC_UPDATER_PUBKEY};
  return kDeployment;
}

}  // namespace qdrc::shell
