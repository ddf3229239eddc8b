// Reading a font's embedded ToUnicode CMap into a UnicodeMap, and the
// built-in Japanese table used for Adobe-Japan1 fonts without one.
//
// The reader is tolerant and reads tokens, not lines: it looks only at
// `bfchar`, `bfrange`, `cidchar` and `cidrange` blocks, each opened by its
// begin keyword and closed by its end keyword wherever they stand (whole
// CMaps written on one line read as those with an entry per line; keywords
// inside comments, literal strings and names count for nothing), and skips
// whatever it cannot read, one malformed entry costing that entry only. It
// never fails. It keeps no copy of the data: memory beyond the result is
// constant, and ranges of any size stay ranges in the result (see
// unicode_map.hpp), so hostile data costs time and memory in proportion to
// its length only.
#pragma once

#include <optional>
#include <string_view>

#include "quarnel/font/unicode_map.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

// The decoded ToUnicode stream to a map. Passes run in the order bfchar,
// bfrange, cidchar, cidrange; a later explicit entry for a CID replaces an
// earlier one.
UnicodeMap parse_tounicode_cmap(ByteView data);

// "<0041>" to the bytes 00 41: leading "<" and trailing ">" are stripped,
// the rest, white space left out ("<00 41>" and "<00\n41>" are "<0041>"),
// read as pairs of hex digits (a pair "+d" reads as d). Nothing for an odd
// number of digits or a bad pair; the empty byte string for "<>".
std::optional<Bytes> parse_hex_bytes(std::string_view text);

// 176 entries: the hiragana and katakana rows of JIS X 0208 and seven kanji,
// keyed by their two-byte row-and-cell code.
UnicodeMap create_jis_unicode_map();

}  // namespace quarnel
