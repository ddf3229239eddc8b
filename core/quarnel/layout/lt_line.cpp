#include "quarnel/layout/lt_line.hpp"

namespace quarnel {

LTLine::LTLine(LTLineArgs a)
    : curve(LTCurveArgs{.linewidth = a.linewidth,
                        .pts = {a.p0, a.p1},
                        .stroke = a.stroke,
                        .fill = a.fill,
                        .evenodd = a.evenodd,
                        .stroking_color = std::move(a.stroking_color),
                        .non_stroking_color = std::move(a.non_stroking_color),
                        .original_path = std::move(a.original_path),
                        .dashing_style = std::move(a.dashing_style)}) {}

}  // namespace quarnel
