// Strict number readers for the text formats of the font code (glyph list,
// ToUnicode CMaps, glyph names): an optional single "+", then at least one
// digit and nothing else, the value fitting 32 bits. Leading zeros are
// allowed in any number. Digits are read by the shared hex_digit_value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarnel/utils/hex.hpp"

namespace quarnel::font::detail {

constexpr std::optional<std::uint32_t> parse_radix_u32(std::string_view s, std::uint32_t radix) noexcept {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_digit_value(static_cast<unsigned char>(c));
    if (d < 0 || static_cast<std::uint32_t>(d) >= radix) return std::nullopt;
    v = v * radix + static_cast<std::uint32_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

constexpr std::optional<std::uint32_t> parse_hex_u32(std::string_view s) noexcept { return parse_radix_u32(s, 16); }
constexpr std::optional<std::uint32_t> parse_dec_u32(std::string_view s) noexcept { return parse_radix_u32(s, 10); }

constexpr bool all_hex(std::string_view s) noexcept {
  for (char c : s) {
    if (hex_digit_value(static_cast<unsigned char>(c)) < 0) return false;
  }
  return true;
}

}  // namespace quarnel::font::detail
