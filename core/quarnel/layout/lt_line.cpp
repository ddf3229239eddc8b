#include "quarnel/layout/lt_line.hpp"

#include "quarnel/layout/detail/curve_args.hpp"

namespace quarnel {

LTLine::LTLine(LTLineArgs a) : curve(layout::detail::curve_args(a, {a.p0, a.p1})) {}

}  // namespace quarnel
