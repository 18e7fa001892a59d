// Stand-in for the updater plugin while the real one is not part of the build: it keeps the
// plugin's place in the registration order and answers every updater command with a refusal.
#pragma once

#include "shell/plugin.hpp"

namespace qdrc::shell {

inline constexpr const char* kUpdaterUnavailableText = "The updater is not available yet";

Plugin make_updater_stub_plugin();

}  // namespace qdrc::shell
