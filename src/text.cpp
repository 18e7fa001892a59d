#include "text.hpp"

#include <charconv>
#include <cmath>

namespace qdrc {

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // the largest double in fixed form has 309 digits before the point
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf, end);
}

}  // namespace qdrc
