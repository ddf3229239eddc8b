// NaN-ignoring minimum and maximum, inline.
//
// Bounding boxes take the minimum and maximum of every glyph's corners, so
// these sit on the hottest path of layout; std::fmin and std::fmax are
// out-of-line library calls on x86-64. These give the same value as the C
// library in every case: the number when one argument is NaN. When the two
// compare equal they give the second argument, so fmin(+0, -0) is -0 in
// every build (the C library may give either zero there).
#pragma once

#include <cmath>

namespace quarnel {

inline double fmin_of(double x, double y) noexcept { return x < y ? x : (std::isnan(y) ? x : y); }
inline double fmax_of(double x, double y) noexcept { return x > y ? x : (std::isnan(y) ? x : y); }

}  // namespace quarnel
