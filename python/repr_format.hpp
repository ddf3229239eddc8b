// The text forms every layout-object __repr__ uses: the quoted form of a
// string, the repr and plain forms of a float, and a tuple of floats. They
// are the module's own forms, not Python's (Python's repr writes 1e16 as
// 1e+16 and quotes strings with single quotes). Locale-free.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::py {

// Between double quotes; backslash, double quote, tab, CR, LF and NUL
// escaped as \\, \", \t, \r, \n, \0; other non-printable characters and
// combining (grapheme-extending) marks as \u{h} in lowercase hex.
std::string quoted_form(std::string_view utf8);

// Shortest round-trip digits; ".0" kept on integral values; exponent form
// (lowercase e, no plus sign, no leading exponent zeros) below 1e-4 (but
// not zero) and from 1e16 in magnitude; NaN, inf, -inf.
std::string float_repr(double v);

// Shortest round-trip digits, never in exponent form, no ".0".
std::string float_plain(double v);

// "(a, b, ...)" of the repr forms.
std::string float_tuple_repr(std::span<const double> values);

}  // namespace quarnel::py
