/*
 * Builds text for strings and floats without calling Python or the C locale: digits come from
 * std::to_chars and character classes from ICU. quoted_form walks its input once, copying or
 * escaping one character at a time. Both float forms send non-finite values off first, because the
 * digit code after that check expects a finite number. float_tuple_repr joins float_repr results,
 * so a float reads the same alone and inside a tuple.
 */
#include "repr_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quarnel::py {

namespace {

// Printable: every assigned character but controls, format characters,
// surrogates, private use, line and paragraph separators and the space
// separators other than the blank itself.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

// A 32-bit value has at most eight hex digits, so the buffer cannot overflow and the result's
// error code needs no check.
void append_hex_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

// Without a precision argument, to_chars writes the fewest digits that read back as the same
// double. A failed conversion would give an empty string.
std::string shortest(double v, std::chars_format fmt) {
  char buf[400];  // the longest fixed form of a double is 300-odd digits
  const auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

// Python-free exponent: "2.5e+16" -> "2.5e16", "1e-05" -> "1e-5".
std::string tidy_exponent(std::string s) {
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string_view exp(s);
  exp.remove_prefix(e + 1);
  bool negative = false;
  // to_chars writes a sign and at least two exponent digits; the sign survives only when negative,
  // and the zero stripping stops at the last digit.
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  return mant + 'e' + (negative ? "-" : "") + std::string(exp);
}

const char* non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return nullptr;
}

}  // namespace

std::string quoted_form(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // U8_NEXT works with int32_t offsets, so the length is clamped before it is narrowed.
  const auto n = static_cast<std::int32_t>(utf8.size() > INT32_MAX ? INT32_MAX : utf8.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {  // not UTF-8: escape the lone byte as its code point
      append_hex_escape(out, s[start]);
      continue;
    }
    // Each continue here resumes the while loop, skipping the general copy below.
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      append_hex_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string float_repr(double v) {
  if (const char* t = non_finite(v)) return t;
  const double mag = std::fabs(v);
  // Zero is kept out of the small range, so 0.0 stays "0.0"; 0.0001 stays fixed while 0.00001
  // gives "1e-5".
  if ((mag != 0.0 && mag < 1e-4) || mag >= 1e16) return tidy_exponent(shortest(v, std::chars_format::scientific));
  std::string s = shortest(v, std::chars_format::fixed);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string float_plain(double v) {
  if (const char* t = non_finite(v)) return t;
  // 1e16 gives "10000000000000000" here, where float_repr gives "1e16".
  return shortest(v, std::chars_format::fixed);
}

// One value gives "(1.0)", without Python's trailing comma; none gives "()".
std::string float_tuple_repr(std::span<const double> values) {
  std::string out = "(";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k != 0) out += ", ";
    out += float_repr(values[k]);
  }
  out += ')';
  return out;
}

}  // namespace quarnel::py
