// Sizes and places as the window and webview plugins answer them, in physical pixels.
#pragma once

#include <nlohmann/json.hpp>

namespace qdrc::shell {

// {"width": w, "height": h}
inline nlohmann::json size_json(int width, int height) {
  return {{"width", width}, {"height", height}};
}

// {"x": x, "y": y}
inline nlohmann::json position_json(int x, int y) {
  return {{"x", x}, {"y", y}};
}

}  // namespace qdrc::shell
