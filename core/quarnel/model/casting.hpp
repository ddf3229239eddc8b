// Tolerant casts from loosely typed PDF values to numbers and fixed-size
// tuples of numbers. They never fail and never throw: a value that does not
// qualify gives std::nullopt. Integers and reals are taken as they are
// (an infinite or NaN real passes); strings are parsed as plain decimal
// numbers, and a string that spells an infinity is refused. Every other kind,
// a name that spells a number included, gives nothing.
#pragma once

#include <array>
#include <optional>

#include "quarnel/model/objects.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

std::optional<double> safe_float(const PDFObject& v) noexcept;

// The tuple casts apply safe_float to their arguments in order and give
// nothing as soon as one argument gives nothing.
std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) noexcept;
std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& v0, const PDFObject& v1,
                                                          const PDFObject& v2, const PDFObject& v3) noexcept;
inline std::optional<std::array<double, 4>> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                                      const PDFObject& k) noexcept {
  return safe_float_quadruple(c, m, y, k);
}
inline std::optional<std::array<double, 4>> safe_rect(const PDFObject& x0, const PDFObject& y0, const PDFObject& x1,
                                                      const PDFObject& y1) noexcept {
  return safe_float_quadruple(x0, y0, x1, y1);
}
std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f) noexcept;

// An array of at least four items whose first four qualify; later items are
// ignored whatever they are.
std::optional<std::array<double, 4>> safe_rect_list(const PDFObject& v) noexcept;

// The string rule of safe_float on raw bytes: the grammar of parse_decimal,
// except that infinite results (the words, or an overflowing magnitude) give
// nothing; NaN passes; a magnitude too small becomes a signed zero.
std::optional<double> parse_decimal_float(ByteView text) noexcept;

}  // namespace quarnel
