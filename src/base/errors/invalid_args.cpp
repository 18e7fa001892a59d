/*
 * For key id, command open and reason missing, the text is: invalid args `id` for command `open`:
 * missing
 */
#include "base/errors/invalid_args.hpp"

namespace qdrc {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command);
  text += "`: ";
  text.append(reason);
  return text;
}

}  // namespace qdrc
