// Locale-free fixed-point writing of a double with three decimals, as the
// point lists of curves are written: correctly rounded from the exact binary
// value with ties to the even digit, a minus sign kept for negative zero and
// for negative values that round to zero, and "NaN", "inf", "-inf" for the
// non-finite values.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace quarnel::layout::detail {

inline void append_fixed3(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // 309 integer digits, sign, point and three decimals fit.
  char buf[320];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  out.append(buf, res.ptr);
}

}  // namespace quarnel::layout::detail
