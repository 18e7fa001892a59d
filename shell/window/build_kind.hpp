// What the kind of build lets reach the page from outside the window.
//
// Test builds let WebKitWebDriver drive the window and show the web inspector; a release lets in
// neither. The choice is made when a program is linked, not when the shell is compiled: every
// program links exactly one of build_kind_release.cpp and build_kind_test.cpp, so a test build
// can also link a program that behaves as the release does, from the same objects.
#pragma once

#include <string_view>

namespace qdrc::shell {

struct BuildKind {
  // WebKitWebDriver may start an automation session and drive the window.
  bool automation = false;
  // The web inspector: developer extras in the view and the devtools command.
  bool developer_tools = false;
  // WebKit's remote inspector may be opened through its environment variables.
  bool remote_inspection = false;
};

// Defined by the build-kind object that the program links.
const BuildKind& build_kind();

// True for the environment variables through which WebKit opens its remote inspector.
bool is_inspector_variable(std::string_view name);

// Unless the build kind allows remote inspection, removes every inspector variable from the
// process's environment, so that neither this process nor the WebKit processes it starts (which
// inherit the environment) open an inspector port. Call first thing in main: the environment is
// changed, which is safe only while no other thread runs.
void confine_inspection_to_build_kind();

}  // namespace qdrc::shell
