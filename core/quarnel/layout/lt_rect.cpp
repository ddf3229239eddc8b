#include "quarnel/layout/lt_rect.hpp"

#include "quarnel/layout/detail/curve_args.hpp"

namespace quarnel {

LTRect::LTRect(LTRectArgs a)
    : curve(layout::detail::curve_args(
          a, {{a.bbox[0], a.bbox[1]}, {a.bbox[2], a.bbox[1]}, {a.bbox[2], a.bbox[3]}, {a.bbox[0], a.bbox[3]}})) {}

}  // namespace quarnel
