// The product mark drawn at 32 x 32 when the program is compiled: the pixels are a constant
// array in the program image, computed by a constexpr rasteriser (4 x 4 samples per pixel, so
// the edges are smooth without any square root). The geometry is that of
// quillbrook-drc-mark.svg beside this file, in its 64-unit view box.
#include <array>
#include <cstdint>

#include "shell/context/app_context.hpp"

namespace qdrc::shell {
namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;
constexpr double kScale = 64.0 / kSize;  // view-box units per pixel

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kSurface{0x14, 0x1b, 0x24, 1.0};
constexpr Rgba kTeal{0x2d, 0xd4, 0xbf, 1.0};
constexpr Rgba kAmber{0xf5, 0xb9, 0x42, 1.0};

struct Point {
  double x, y;
};

constexpr bool in_rounded_square(double x, double y) {
  constexpr double kRadius = 14.0;
  const double cx = x < kRadius ? kRadius : (x > 64.0 - kRadius ? 64.0 - kRadius : x);
  const double cy = y < kRadius ? kRadius : (y > 64.0 - kRadius ? 64.0 - kRadius : y);
  const double dx = x - cx;
  const double dy = y - cy;
  return x >= 0 && x <= 64 && y >= 0 && y <= 64 && dx * dx + dy * dy <= kRadius * kRadius;
}

constexpr double segment_distance_squared(Point p, Point a, Point b) {
  const double vx = b.x - a.x;
  const double vy = b.y - a.y;
  double t = ((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double dx = p.x - (a.x + t * vx);
  const double dy = p.y - (a.y + t * vy);
  return dx * dx + dy * dy;
}

// The zig-zag of six points across the middle, 4 units wide with round joins.
constexpr bool on_zigzag(double x, double y) {
  constexpr std::array<Point, 6> kPoints{
      {{11, 37}, {20, 27}, {28, 40}, {36, 23}, {44, 36}, {53, 28}}};
  for (std::size_t i = 0; i + 1 < kPoints.size(); ++i) {
    if (segment_distance_squared({x, y}, kPoints[i], kPoints[i + 1]) <= 2.0 * 2.0) return true;
  }
  return false;
}

// The faint arc near the bottom edge: a ring 3 units wide around (32, 18), its lowest part.
constexpr bool on_arc(double x, double y) {
  const double dx = x - 32.0;
  const double dy = y - 18.0;
  const double d2 = dx * dx + dy * dy;
  return y > 46.0 && d2 >= 32.5 * 32.5 && d2 <= 35.5 * 35.5 && x > 13.0 && x < 51.0;
}

// The row of four small bars along the top, rising opacity, the last one narrower.
constexpr double bar_alpha(double x, double y) {
  if (y < 10.0 || y > 15.0) return 0.0;
  constexpr std::array<double, 4> kLeft{16, 25, 34, 43};
  constexpr std::array<double, 4> kWidth{6, 6, 6, 4};
  constexpr std::array<double, 4> kAlpha{0.35, 0.55, 0.75, 0.95};
  for (std::size_t i = 0; i < kLeft.size(); ++i) {
    if (x >= kLeft[i] && x <= kLeft[i] + kWidth[i]) return kAlpha[i];
  }
  return 0.0;
}

constexpr Rgba over(Rgba top, double alpha, Rgba below) {
  const double a = alpha + below.a * (1 - alpha);
  if (a <= 0) return {0, 0, 0, 0};
  const auto mix = [&](double t, double u) { return (t * alpha + u * below.a * (1 - alpha)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

constexpr Rgba sample(double x, double y) {
  if (!in_rounded_square(x, y)) return {0, 0, 0, 0};
  Rgba colour = kSurface;
  if (on_arc(x, y)) colour = over(kAmber, 0.45, colour);
  if (const double alpha = bar_alpha(x, y); alpha > 0) colour = over(kTeal, alpha, colour);
  if (on_zigzag(x, y)) colour = over(kTeal, 1.0, colour);
  return colour;
}

constexpr std::uint8_t to_byte(double v) {
  const double clamped = v < 0 ? 0 : (v > 255 ? 255 : v);
  return static_cast<std::uint8_t>(clamped + 0.5);
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw_mark() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      // Average premultiplied samples, then un-premultiply.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) * kScale;
          const double y = (py + (sy + 0.5) / kSamples) * kScale;
          const Rgba s = sample(x, y);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      const std::size_t at = static_cast<std::size_t>(py * kSize + px) * 4;
      if (a > 0) {
        pixels[at] = to_byte(r / a);
        pixels[at + 1] = to_byte(g / a);
        pixels[at + 2] = to_byte(b / a);
      }
      pixels[at + 3] = to_byte(a / (kSamples * kSamples) * 255.0);
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, kSize* kSize* 4> kMarkPixels = draw_mark();

}  // namespace

RgbaImage default_window_icon() {
  return RgbaImage{std::span<const std::uint8_t>(kMarkPixels), kSize, kSize};
}

}  // namespace qdrc::shell
