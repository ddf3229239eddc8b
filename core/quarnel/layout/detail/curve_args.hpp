// The curve behind a line or a rectangle: the shape's painting fields passed
// on (moved out of `a`), its geometry given as the curve's points.
#pragma once

#include <utility>
#include <vector>

#include "quarnel/layout/lt_curve.hpp"

namespace quarnel::detail {

template <class ShapeArgs>
LTCurveArgs curve_args(ShapeArgs& a, std::vector<Point> pts) {
  return LTCurveArgs{.linewidth = a.linewidth,
                     .pts = std::move(pts),
                     .stroke = a.stroke,
                     .fill = a.fill,
                     .evenodd = a.evenodd,
                     .stroking_color = std::move(a.stroking_color),
                     .non_stroking_color = std::move(a.non_stroking_color),
                     .original_path = std::move(a.original_path),
                     .dashing_style = std::move(a.dashing_style)};
}

}  // namespace quarnel::detail
