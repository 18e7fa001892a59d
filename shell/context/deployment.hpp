// The values that set one build of the program apart from another: its version and the update
// feed it trusts (address and signing key).
//
// They live in a translation unit of their own, compiled once per program that links the
// context: the shipped executable gets the build settings (qdrc_deployment), and a test build
// can link the very same objects into a second program with other values (see
// qdrc_program_variant in app/CMakeLists.txt). Whoever links qdrc_shell_context and calls
// build_app_context links exactly one of them.
#pragma once

#include <string_view>

namespace qdrc::shell {

struct Deployment {
  std::string_view version;           // "1.1.0", a semantic version (marked in the image)
  std::string_view updater_endpoint;  // https, ending "/quillbrook-drc/latest.json"
  std::string_view updater_pubkey;    // base64 of a minisign public-key file
};

// Constant; the texts stay in the program image.
const Deployment& deployment();

}  // namespace qdrc::shell
