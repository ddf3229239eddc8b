// How a path was painted: line width, the stroke/fill/even-odd flags, the
// two colours, the path as painted (operator letters and their points) and
// the dash pattern. Every painted shape carries these the same way — the
// constructor arguments of LTCurve, LTLine and LTRect, and the page arena's
// line, rectangle and curve items — so they live in one record, templated on
// how a colour is held (its components, or an id into the page arena).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

// One entry per path operator: its letter ('m', 'l', 'c', 'h') and points.
using OriginalPath = LayoutVector<std::pair<char, LayoutVector<Point>>>;
// Dash array and phase.
using DashingStyle = std::pair<LayoutVector<double>, double>;

template <class Color>
struct PathPaint {
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  // Arena colour ids have no default (an id exists only as its page arena
  // gives it out), so arena items always name both colours.
  Color stroking_color{};
  Color non_stroking_color{};
  std::optional<OriginalPath> original_path{};
  std::optional<DashingStyle> dashing_style{};

  friend bool operator==(const PathPaint&, const PathPaint&) = default;
};

}  // namespace quarnel
