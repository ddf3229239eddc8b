/*
 * Turns PDF objects into doubles, answering nullopt when a value cannot be used. Conversion goes
 * by kind: numbers pass straight through, while strings are checked in full against a decimal
 * grammar before from_chars computes the value. The helpers for colours, rectangles and matrices
 * convert their operands in order and stop at the first failure, so a caller gets a complete
 * result or none.
 */
#include "quarnel/utils/casting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace quarnel {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Only text is folded, so lower_word must already be lowercase.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Decimal order of magnitude of a nonzero number written as
// `int_digits`.`frac_digits` × 10^`exponent`: positive for magnitudes of 1
// and above. Only its sign is used, to tell an overflow from an underflow.
std::int64_t decimal_order(std::string_view int_digits, std::string_view frac_digits, std::int64_t exponent) noexcept {
  // Leading zeros carry no magnitude: "00123" with exponent 2 gives 5 - 2 + 2 = 5, matching the
  // five digits of 12300.
  const std::size_t lead = int_digits.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    // Lengths are bounded by the address space, far below 2^62.
    return static_cast<std::int64_t>(int_digits.size() - lead) + exponent;
  }
  // Zeros right after the point lower the order: "0.0012" with exponent 5 gives -2 + 5 = 3, as for
  // 120.
  const std::size_t first = frac_digits.find_first_not_of('0');
  return -static_cast<std::int64_t>(first == std::string_view::npos ? 0 : first) + exponent;
}

}  // namespace

std::optional<double> parse_decimal_float(ByteView bytes) noexcept {
  // The grammar is pure ASCII, so any byte of 0x80 and above, and with it
  // every invalid UTF-8 sequence, fails to match below.
  const std::string_view text = as_chars(bytes);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view body = text.substr(pos);
  // The sign is already skipped, so "-nan" gives the same NaN as "nan". Infinities are words of
  // the grammar too, but are refused.
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) return std::nullopt;

  const std::size_t int_begin = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const std::string_view int_digits = text.substr(int_begin, pos - int_begin);
  std::string_view frac_digits;
  // Digits may be missing on one side of the point: "5." and ".5" pass, "." alone does not.
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t frac_begin = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    frac_digits = text.substr(frac_begin, pos - frac_begin);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exp_negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exp_begin = pos;
    // Digits past the bound are still consumed so that the end-of-text check works; exponent peaks
    // at 9,999,999,999, well within 64 bits.
    while (pos < text.size() && is_digit(text[pos])) {
      // Saturate: any exponent beyond this bound already decides the result.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
    if (pos == exp_begin) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over fails the whole text, a trailing blank included.
  if (pos != text.size()) return std::nullopt;

  // The text now matches the grammar. from_chars takes a leading minus but
  // no plus, so the number is handed over without its sign.
  const char* first = text.data() + int_begin;
  const char* last = text.data() + text.size();
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars reports too large and too small with the same code and leaves value untouched, so
  // the order decides: "1e400" gives 401 and is refused, "1e-400" gives -399 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    if (decimal_order(int_digits, frac_digits, exponent) > 0) return std::nullopt;  // overflow: infinite
    value = 0.0;
  } else if (ec != std::errc{} || ptr != last) {
    return std::nullopt;
  }
  if (std::isinf(value)) return std::nullopt;
  // Negating last keeps the sign of zero: "-0" and "-1e-400" both give -0.0.
  return negative ? -value : value;
}

std::optional<double> safe_float(const PDFObject& v) noexcept {
  switch (v.kind()) {
    case PDFObjectKind::Int:
      return static_cast<double>(*v.as_int());
    case PDFObjectKind::Real:
      return *v.as_num();
    case PDFObjectKind::String:
      return parse_decimal_float(*v.string_ptr());
    default:
      return std::nullopt;
  }
}

std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) noexcept {
  const auto vr = safe_float(r);
  if (!vr) return std::nullopt;
  const auto vg = safe_float(g);
  if (!vg) return std::nullopt;
  const auto vb = safe_float(b);
  if (!vb) return std::nullopt;
  return std::array<double, 3>{*vr, *vg, *vb};
}

std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& v0, const PDFObject& v1,
                                                          const PDFObject& v2, const PDFObject& v3) noexcept {
  std::array<double, 4> out{};
  const PDFObject* args[] = {&v0, &v1, &v2, &v3};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = safe_float(*args[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f) noexcept {
  Matrix out{};
  const PDFObject* args[] = {&a, &b, &c, &d, &e, &f};
  // The bound comes from Matrix, so args must list at least as many operands as Matrix has
  // elements.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = safe_float(*args[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::array<double, 4>> safe_rect_list(const PDFObject& v) noexcept {
  const PDFArray* items = v.array_ptr();
  // The size is checked before indexing; items beyond the fourth are ignored.
  if (items == nullptr || items->size() < 4) return std::nullopt;
  return safe_float_quadruple((*items)[0], (*items)[1], (*items)[2], (*items)[3]);
}

}  // namespace quarnel
