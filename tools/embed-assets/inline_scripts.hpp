// Finding the inline scripts of an HTML file, whose hashes the page's policy must admit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qdrc::embed {

// The text of every <script> element without a src attribute, in document order, exactly as it
// stands between the start tag and "</script" (the bytes a browser hashes). Tag and attribute
// names are matched without regard to case; comments are skipped.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace qdrc::embed
