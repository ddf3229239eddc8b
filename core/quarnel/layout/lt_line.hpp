// LTLine: a straight painted segment, a curve whose points are exactly its
// two end points in drawing order; its box is their normalised bound.
#pragma once

#include "quarnel/layout/lt_curve.hpp"

namespace quarnel {

struct LTLineArgs {
  Point p0 = {0.0, 0.0};
  Point p1 = {0.0, 0.0};
  LTPaint paint{};
};

class LTLine : public BBoxFromComponent<LTLine> {
 public:
  LTCurve curve;

  explicit LTLine(LTLineArgs args);

  const Point& p0() const noexcept { return curve.pts[0]; }
  const Point& p1() const noexcept { return curve.pts[1]; }
  void set_marked_content(std::optional<std::int32_t> id, std::optional<SharedText> t) {
    curve.set_marked_content(id, std::move(t));
  }
  std::string get_pts() const { return curve.get_pts(); }

  const LTComponent& bbox_component() const noexcept { return curve.component; }
  friend bool operator==(const LTLine&, const LTLine&) = default;
};

}  // namespace quarnel
