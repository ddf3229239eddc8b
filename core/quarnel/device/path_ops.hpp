// Path operations as the layout device classifies them: one operator letter
// ('m', 'l', 'c' or 'h') with its operands, in user space. A fixed-size
// record, so a painted path becomes one contiguous list with no allocation
// per segment.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "quarnel/device/types.hpp"

namespace quarnel {

struct PathOp {
  char letter = 'h';
  // How many of `operands` are used: 2 for 'm' and 'l', 6 for 'c', 0 for 'h'.
  std::uint8_t count = 0;
  std::array<double, 6> operands{};

  std::span<const double> args() const noexcept { return {operands.data(), count}; }
  friend bool operator==(const PathOp&, const PathOp&) = default;
};

namespace device::detail {

// One operation per segment, in order: MoveTo -> 'm' x y, LineTo -> 'l' x y,
// CurveTo -> 'c' x1 y1 x2 y2 x3 y3, ClosePath -> 'h'.
void path_segments_to_path_ops(std::span<const PathSegment> segments, std::vector<PathOp>& out);
inline std::vector<PathOp> path_segments_to_path_ops(std::span<const PathSegment> segments) {
  std::vector<PathOp> out;
  path_segments_to_path_ops(segments, out);
  return out;
}

// The tolerance with which a path's sides count as axis-aligned. NaN on
// either side is never equal.
inline bool approx_eq(double a, double b) noexcept { return std::fabs(a - b) < 1e-6; }

}  // namespace device::detail
}  // namespace quarnel
