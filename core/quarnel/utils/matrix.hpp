// Six-number affine matrices (a, b, c, d, e, f) mapping (x, y) to
// (a·x + c·y + e, b·x + d·y + f), points as row vectors. Each sum of two
// products is one fused multiply-add (the first product fused onto the
// separately rounded second), so results are identical on every machine;
// the build disables implicit contraction so nothing else is fused.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "quarnel/utils/min_max.hpp"

namespace quarnel {

using Matrix = std::array<double, 6>;
inline constexpr Matrix kMatrixIdentity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

using Point = std::array<double, 2>;
using Rect = std::array<double, 4>;

// m1 × m0: apply m1 first, then m0.
inline Matrix mult_matrix(const Matrix& m1, const Matrix& m0) noexcept {
  const auto [a1, b1, c1, d1, e1, f1] = m1;
  const auto [a0, b0, c0, d0, e0, f0] = m0;
  return {std::fma(a0, a1, b1 * c0), std::fma(b0, a1, b1 * d0), std::fma(a0, c1, d1 * c0),
          std::fma(b0, c1, d1 * d0), std::fma(a0, e1, f1 * c0) + e0, std::fma(b0, e1, f1 * d0) + f0};
}

// m with its origin moved to the image of v.
inline Matrix translate_matrix(const Matrix& m, const Point& v) noexcept {
  const auto [a, b, c, d, e, f] = m;
  const auto [x, y] = v;
  return {a, b, c, d, e + std::fma(x, a, y * c), f + std::fma(x, b, y * d)};
}

inline Point apply_matrix_pt(const Matrix& m, const Point& v) noexcept {
  const auto [a, b, c, d, e, f] = m;
  const auto [x, y] = v;
  return {std::fma(a, x, c * y) + e, std::fma(b, x, d * y) + f};
}

// Bounding box of the four mapped corners; min/max ignore NaN.
inline Rect apply_matrix_rect(const Matrix& m, const Rect& r) noexcept {
  const auto [x0, y0, x1, y1] = r;
  const Point p[4] = {apply_matrix_pt(m, {x0, y0}), apply_matrix_pt(m, {x0, y1}), apply_matrix_pt(m, {x1, y0}),
                      apply_matrix_pt(m, {x1, y1})};
  Rect out = {p[0][0], p[0][1], p[0][0], p[0][1]};
  for (int i = 1; i < 4; ++i) {
    out[0] = fmin_of(out[0], p[i][0]);
    out[1] = fmin_of(out[1], p[i][1]);
    out[2] = fmax_of(out[2], p[i][0]);
    out[3] = fmax_of(out[3], p[i][1]);
  }
  return out;
}

// Bounding box of the points; no points give the inverted box (M, M, -M, -M).
inline Rect get_bound(std::span<const Point> points) noexcept {
  constexpr double M = std::numeric_limits<double>::max();
  Rect out = {M, M, -M, -M};
  for (const auto& p : points) {
    out[0] = fmin_of(out[0], p[0]);
    out[1] = fmin_of(out[1], p[1]);
    out[2] = fmax_of(out[2], p[0]);
    out[3] = fmax_of(out[3], p[1]);
  }
  return out;
}

}  // namespace quarnel
