// Text and number helpers shared by the converters, the tag extractor and the
// Python layer. All are pure. Text is UTF-8 in std::string / std::string_view;
// counts of "characters" are Unicode scalar values. Only the numbering
// functions can fail (with an invalid-argument error); everything else takes
// any input, malformed UTF-16 included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

// Appends the UTF-8 form of a Unicode scalar value; surrogates and values
// above U+10FFFF are dropped, so the output is always valid UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// The Unicode scalar values of UTF-8 text; each malformed sequence gives
// one U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// The PDFDocEncoding of ISO 32000 (Annex D) as one code point per byte. The
// control bytes 0x00 to 0x17 map to themselves; the three undefined codes
// (0x7F, 0x9F, 0xAD) map to U+0000.
const std::array<char16_t, 256>& pdfdoc_encoding_table() noexcept;

// A PDF text string as UTF-8: UTF-16BE after a leading FE FF (a trailing odd
// byte is dropped, unpaired surrogates become U+FFFD), otherwise one
// character per byte through PDFDocEncoding.
std::string decode_text(ByteView bytes);

// The text without its U+0000 characters.
std::string make_compat_str(std::string_view text);

// At most `size` characters of the text: with `size` 6 or less its first
// `size` characters; otherwise, when the text is longer, its first and last
// (size - 5) / 2 characters around " ... ".
std::string shorten_str(std::string_view text, std::size_t size);

// The result of enc: a view of the input when nothing needed escaping, else
// an owned escaped copy. A borrowed result is valid only while the input is.
class EscapedText {
 public:
  explicit EscapedText(std::string_view borrowed) noexcept : borrowed_(borrowed) {}
  explicit EscapedText(std::string owned) noexcept : owned_(std::move(owned)) {}

  bool is_borrowed() const noexcept { return !owned_.has_value(); }
  std::string_view view() const noexcept { return owned_ ? std::string_view(*owned_) : borrowed_; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const EscapedText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// Markup escaping of & < > " ' as &amp; &lt; &gt; &quot; &#x27;. Plain text
// costs one scan and no allocation.
[[nodiscard]] EscapedText enc(std::string_view text);

// Lower-case Roman numeral of 1 to 3999.
Result<std::string> format_int_roman(std::uint32_t value);

// Bijective base 26 in lower-case letters: 1 a, 26 z, 27 aa.
Result<std::string> format_int_alpha(std::uint32_t value);

// "x0,y0,x1,y1", each with exactly three decimals, correctly rounded (ties to
// even); negative zero keeps its sign; infinities and NaN are "inf", "-inf"
// and "NaN".
std::string bbox2str(const Rect& bbox);

// One number as bbox2str writes each of its four.
std::string format_fixed3(double v);

// The shortest decimal digits that read back as the same double, written
// without exponent and without a fractional part when the value is whole
// (12.0 gives "12", 9.5 gives "9.5", 1e23 gives "1" and 23 zeros, 5e-324
// gives "0.", 323 zeros and "5"); "NaN", "inf" and "-inf" for the non-finite
// values.
std::string format_float_plain(double v);

// The text in double quotes, with a backslash before a quote or backslash,
// \t \r \n \0 for those four, and \u{hex} for every character that is not
// printable (controls, format characters, surrogates, private use,
// unassigned code points, separators other than the blank) or that extends a
// grapheme, and for each byte that is not part of valid UTF-8.
std::string format_quoted_debug(std::string_view text);

// The same digits, always with a fraction ("3.0"), in exponent form for
// magnitudes of 1e16 and above or below 1e-4 ("1e16", "1.5e-5", "2.5e-7").
std::string format_float_debug(double v);

}  // namespace quarnel
