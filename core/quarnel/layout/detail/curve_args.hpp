// The curve behind a line or a rectangle: the shape's painting fields passed
// on (moved out of `a`), its geometry given as the curve's points.
#pragma once

#include <utility>
#include <vector>

#include "quarnel/layout/lt_curve.hpp"

namespace quarnel::layout::detail {

template <class ShapeArgs>
LTCurveArgs curve_args(ShapeArgs& a, LayoutVector<Point> pts) {
  return LTCurveArgs{.pts = std::move(pts), .paint = std::move(a.paint)};
}

}  // namespace quarnel::layout::detail
