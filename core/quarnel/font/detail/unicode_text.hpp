// Small text helpers shared by the font code: UTF-8 encoding of code points,
// UTF-16BE decoding of ToUnicode destinations, lossy reading of PDF string
// bytes and Unicode white-space trimming. Text is always UTF-8 in
// std::string. Nothing here fails: bad input is replaced or dropped as each
// function says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/utils/bytes.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::font::detail {

// True for U+0000..U+10FFFF outside the surrogate block.
constexpr bool is_scalar_value(std::uint32_t cp) noexcept {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Appends the UTF-8 form of a scalar value; anything else is ignored.
using ::quarnel::append_utf8;

// The one-character text of a scalar value, or nothing.
inline std::optional<std::string> char_text(std::uint32_t cp) {
  if (!is_scalar_value(cp)) return std::nullopt;
  std::string s;
  append_utf8(s, cp);
  return s;
}

// Big-endian 16-bit units to UTF-8. A high surrogate followed by a low one is
// one character; a surrogate without its partner is dropped; an odd last
// byte is ignored.
void append_utf16be(std::string& out, ByteView bytes);
inline std::string utf16be_to_utf8(ByteView bytes) {
  std::string s;
  append_utf16be(s, bytes);
  return s;
}

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(ByteView bytes) noexcept;

// The bytes as UTF-8 with each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

// The text without leading and trailing characters of the Unicode
// White_Space property. Ill-formed bytes count as non-space.
std::string_view trim_space(std::string_view text) noexcept;

}  // namespace quarnel::font::detail
