// The text of an argument a call was refused for, the same from the core's commands and from
// the shell's plugins: the page shows it as it stands.
#pragma once

#include <string>
#include <string_view>

namespace qdrc {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

}  // namespace qdrc
