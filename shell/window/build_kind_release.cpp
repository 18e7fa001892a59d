// The release: no automation, no web inspector, no remote inspection by any route.
#include "shell/window/build_kind.hpp"

namespace qdrc::shell {

const BuildKind& build_kind() {
  static constexpr BuildKind kind{};
  return kind;
}

}  // namespace qdrc::shell
