#include "quarnel/layout/lt_curve.hpp"

#include "quarnel/layout/detail/format_fixed.hpp"

namespace quarnel {

LTCurve::LTCurve(LTCurveArgs args)
    : component(LTComponent::from_bbox(get_bound(args.pts))),
      pts(std::move(args.pts)),
      linewidth(args.paint.linewidth),
      stroke(args.paint.stroke),
      fill(args.paint.fill),
      evenodd(args.paint.evenodd),
      stroking_color(std::move(args.paint.stroking_color)),
      non_stroking_color(std::move(args.paint.non_stroking_color)),
      original_path(std::move(args.paint.original_path)),
      dashing_style(std::move(args.paint.dashing_style)) {}

std::string LTCurve::get_pts() const {
  std::string out;
  out.reserve(pts.size() * 16);
  bool first = true;
  for (const auto& [x, y] : pts) {
    if (!first) out += ',';
    first = false;
    layout::detail::append_fixed3(out, x);
    out += ',';
    layout::detail::append_fixed3(out, y);
  }
  return out;
}

}  // namespace quarnel
