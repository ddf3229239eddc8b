// Number helpers on plain values: saturating truncation to 32 bits and the
// one decimal-number grammar that every reader of numbers written as text
// shares (the tolerant casts over string values, the page-box repair). Both
// are pure, never fail and never throw; text that does not match the grammar
// gives std::nullopt.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quarnel {

// Truncation toward zero, saturated to the signed 32-bit range; NaN gives 0.
// For numbers written or stored as 32-bit integers (pixel positions, line
// widths, rotation, integer operands given as reals).
constexpr std::int32_t saturating_trunc_i32(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The value of text that reads completely as a decimal number: an optional
// sign, then either one of the words inf, infinity, nan (any letter case) or
// decimal digits with an optional point and an optional exponent (at least
// one digit in the mantissa and in the exponent). No blanks, hexadecimal,
// separators or NaN payloads. The words give a signed infinity or a quiet NaN
// (whatever the sign); a magnitude too large becomes a signed infinity and
// one too small a signed zero. Callers that refuse infinities test for them.
std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace quarnel
