// Whether fontconfig gives the web view a font for a family name, decided as WebKit decides it.
#pragma once

#include <string_view>

namespace qdrc::shell {

// True when the best match fontconfig finds for `family` is that family (after the system's
// substitutions) or one the configuration binds to it strongly. WebKit takes a font for a
// named family only then; otherwise it moves on to the next family of the stack.
bool fontconfig_has_family(std::string_view family);

}  // namespace qdrc::shell
