// LTRect: an axis-aligned painted rectangle, a curve whose points are the
// four corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) of the given box, in
// that order and unchanged; its own box is their normalised bound, so a box
// given with x0 > x1 or y0 > y1 still yields x0 <= x1 and y0 <= y1.
#pragma once

#include "quarnel/layout/lt_curve.hpp"

namespace quarnel {

struct LTRectArgs {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  LTPaint paint{};
};

class LTRect : public BBoxFromComponent<LTRect> {
 public:
  LTCurve curve;

  explicit LTRect(LTRectArgs args);

  void set_marked_content(std::optional<std::int32_t> id, std::optional<SharedText> t) {
    curve.set_marked_content(id, std::move(t));
  }
  std::string get_pts() const { return curve.get_pts(); }

  const LTComponent& bbox_component() const noexcept { return curve.component; }
  friend bool operator==(const LTRect&, const LTRect&) = default;
};

}  // namespace quarnel
