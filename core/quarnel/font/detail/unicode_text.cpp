/*
 * Converts UTF-16BE and UTF-8 bytes for the font code and trims white space. The UTF-8 functions
 * step with ICU macros whose index is a signed 32-bit number, so each one deals with longer input
 * before its loop. No state is kept between calls, and decoded characters go out through
 * append_utf8.
 */
#include "quarnel/font/detail/unicode_text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quarnel::font::detail {

void append_utf16be(std::string& out, ByteView bytes) {
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The next unit is only peeked at: unless it is a low surrogate it gets its own turn, so
      // D83D 0041 still yields "A".
      if (i + 1 < units) {
        const std::uint32_t lo = unit(i + 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
        }
      }
      continue;  // a lone high surrogate is dropped
    }
    if (u >= 0xDC00 && u <= 0xDFFF) continue;  // lone low surrogate
    append_utf8(out, u);
  }
}

bool is_valid_utf8(ByteView bytes) noexcept {
  const auto* s = bytes.data();
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  // Input beyond INT32_MAX bytes is reported as invalid rather than judged by its first part.
  if (static_cast<std::size_t>(n) != bytes.size()) return false;
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = bytes.data();
  // Font names and registry strings are short; longer input is cut at the
  // ICU index range rather than risking an overflowing index.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    append_utf8(out, static_cast<std::uint32_t>(c));
  }
  return out;
}

std::string_view trim_space(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // The lower bound is begin, so this walk cannot pass the leading spaces already removed; for
    // text of spaces alone begin equals n and the loop is skipped.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace quarnel::font::detail
