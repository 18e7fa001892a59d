// The files of a dropped text/uri-list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qdrc::shell {

// The local absolute paths of a text/uri-list, in order: "file:///..." and
// "file://localhost/..." URIs percent-decoded; comments, other hosts and other schemes skipped,
// and so is a path holding a NUL.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace qdrc::shell
