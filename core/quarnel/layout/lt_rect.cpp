#include "quarnel/layout/lt_rect.hpp"

namespace quarnel {

LTRect::LTRect(LTRectArgs a)
    : curve(LTCurveArgs{.linewidth = a.linewidth,
                        .pts = {{a.bbox[0], a.bbox[1]}, {a.bbox[2], a.bbox[1]}, {a.bbox[2], a.bbox[3]}, {a.bbox[0], a.bbox[3]}},
                        .stroke = a.stroke,
                        .fill = a.fill,
                        .evenodd = a.evenodd,
                        .stroking_color = std::move(a.stroking_color),
                        .non_stroking_color = std::move(a.non_stroking_color),
                        .original_path = std::move(a.original_path),
                        .dashing_style = std::move(a.dashing_style)}) {}

}  // namespace quarnel
