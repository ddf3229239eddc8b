// NaN-ignoring minimum and maximum, inline.
//
// Bounding boxes take the minimum and maximum of every glyph's corners, so
// these sit on the hottest path of layout; std::fmin and std::fmax are
// out-of-line library calls on x86-64. These give the same value as the C
// library in every case: the number when one argument is NaN. When the two
// compare equal they give the second argument, so fmin(+0, -0) is -0 in
// every build (the C library may give either zero there).
//
// Without branches where the processor has SSE2: the comparisons are as
// often true as false when boxes are merged in the reading-order plan, and
// mispredicted branches there cost about a third of its time. The operand
// returned is the same one in every case, NaN payloads included.
#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel {

#if defined(__SSE2__)
// x where `take_x` is all ones, else y.
inline double select_sd(__m128d take_x, __m128d x, __m128d y) noexcept {
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(take_x, x), _mm_andnot_pd(take_x, y)));
}
// x when x < y or y is NaN, else y.
inline double fmin_of(double x, double y) noexcept {
  const __m128d vx = _mm_set_sd(x), vy = _mm_set_sd(y);
  return select_sd(_mm_or_pd(_mm_cmplt_sd(vx, vy), _mm_cmpunord_sd(vy, vy)), vx, vy);
}
// x when x > y or y is NaN, else y.
inline double fmax_of(double x, double y) noexcept {
  const __m128d vx = _mm_set_sd(x), vy = _mm_set_sd(y);
  return select_sd(_mm_or_pd(_mm_cmplt_sd(vy, vx), _mm_cmpunord_sd(vy, vy)), vx, vy);
}
#else
inline double fmin_of(double x, double y) noexcept { return x < y ? x : (std::isnan(y) ? x : y); }
inline double fmax_of(double x, double y) noexcept { return x > y ? x : (std::isnan(y) ? x : y); }
#endif

}  // namespace quarnel
