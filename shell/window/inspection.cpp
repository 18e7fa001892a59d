/*
 * Removes WebKit's inspector variables from the process environment unless the build kind allows
 * remote inspection.
 */
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window/build_kind.hpp"

extern char** environ;

namespace qdrc::shell {

bool is_inspector_variable(std::string_view name) {
  // WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER and whatever later WebKit versions
  // add under the same prefix.
  return name.starts_with("WEBKIT_INSPECTOR");
}

void confine_inspection_to_build_kind() {
  if (build_kind().remote_inspection) return;
  // Names are copied during the walk and removed after it, because unsetenv may shift the entries
  // of environ while it is being read.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (is_inspector_variable(name)) names.emplace_back(name);
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace qdrc::shell
