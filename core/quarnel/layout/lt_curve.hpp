// LTCurve: a painted path as its on-path points, with painting flags,
// colours, the path as painted (operator letters and their points), the dash
// pattern and marked content. LTLine and LTRect wrap one curve each.
//
// The box is the bound of the points with NaN coordinates ignored; a curve
// without points keeps the inverted start box. get_pts writes the points for
// the XML output, three decimals each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/layout/color_components.hpp"
#include "quarnel/layout/component.hpp"
#include "quarnel/layout/path_paint.hpp"
#include "quarnel/layout/shared_text.hpp"

namespace quarnel {

// The painting record of the layout objects: colours as components.
using LTPaint = PathPaint<std::optional<ColorComponents>>;

// Every argument of the curve constructor, named: three flags and two
// colours of the same types cannot be swapped silently this way.
struct LTCurveArgs {
  LayoutVector<Point> pts{};
  LTPaint paint{};
};

class LTCurve : public BBoxFromComponent<LTCurve> {
 public:
  LTComponent component;
  LayoutVector<Point> pts;
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  std::optional<ColorComponents> stroking_color;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<OriginalPath> original_path;
  std::optional<DashingStyle> dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<SharedText> tag;

  // The box is the bound of pts; marked content starts absent. Leaving
  // original_path and dashing_style absent is the plain constructor, giving
  // them is the constructor with dashing.
  explicit LTCurve(LTCurveArgs args);

  void set_marked_content(std::optional<std::int32_t> id, std::optional<SharedText> t) {
    mcid = id;
    tag = std::move(t);
  }

  // "x,y" per point with three decimals, points joined by ",".
  std::string get_pts() const;

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTCurve&, const LTCurve&) = default;
};

}  // namespace quarnel
