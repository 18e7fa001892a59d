// Compiled with the values of one program (see deployment.hpp); the build passes them.
#include "context/deployment.hpp"

#if !defined(QDRC_PROGRAM_VERSION) || !defined(QDRC_UPDATER_ENDPOINT) || \
    !defined(QDRC_UPDATER_PUBKEY)
#error "the build sets QDRC_PROGRAM_VERSION, QDRC_UPDATER_ENDPOINT and QDRC_UPDATER_PUBKEY"
#endif

namespace qdrc::shell {

const Deployment& deployment() {
  static constexpr Deployment kDeployment{QDRC_PROGRAM_VERSION, QDRC_UPDATER_ENDPOINT,
                                          QDRC_UPDATER_PUBKEY};
  return kDeployment;
}

}  // namespace qdrc::shell
