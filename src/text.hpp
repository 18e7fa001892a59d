// Text services shared by every layer: number formatting for FFmpeg argument and filter texts,
// and the Unicode-aware text operations the path and preset checks need.
#pragma once

#include <string>

namespace qdrc {

// `value` in fixed-point form with exactly `decimals` digits after the point, correctly rounded
// from the exact binary value with ties to the even digit (1.45 -> "1.4", 2.25 -> "2.2",
// 0.125 with 2 -> "0.12"). Non-finite values are written as "inf", "-inf" or "NaN".
std::string format_fixed(double value, int decimals);

}  // namespace qdrc
