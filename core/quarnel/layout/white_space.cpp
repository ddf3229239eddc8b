#include "quarnel/layout/white_space.hpp"

#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>

namespace quarnel {

namespace {

// Decodes one UTF-8 sequence at s[i]; a malformed one gives -1 (and is
// skipped one byte at a time).
std::int32_t next_code_point(const std::uint8_t* s, std::size_t n, std::size_t& i) noexcept {
  const std::uint8_t b = s[i];
  std::size_t len = 0;
  std::int32_t cp = 0;
  std::int32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (n - i < len) {
    ++i;
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t c = s[i + k];
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

// One character at s[i], ASCII included; whether it has White_Space.
bool white_space_at(const std::uint8_t* s, std::size_t n, std::size_t& i) noexcept {
  if (s[i] < 0x80) {
    const std::uint8_t b = s[i++];
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
  }
  const std::int32_t c = next_code_point(s, n, i);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_all_white_space(std::string_view text) noexcept {
  if (text.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      // ASCII White_Space: TAB..CR and SPACE.
      if (!((b >= 0x09 && b <= 0x0D) || b == 0x20)) return false;
      ++i;
      continue;
    }
    const std::int32_t c = next_code_point(s, n, i);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // Front: step over white space until the first visible character.
  std::size_t begin = 0;
  while (begin < n) {
    std::size_t i = begin;
    if (!white_space_at(s, n, i)) break;
    begin = i;
  }
  // Back: the end of the last visible character, found by walking forward
  // (a backward walk could split a malformed sequence differently).
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < n) {
    if (!white_space_at(s, n, i)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quarnel
