// The value of a hexadecimal digit, the one rule that every reader of
// hexadecimal text shares: the tokenizers (hexadecimal strings, "#xx" name
// escapes), the ASCIIHex decoder and the font code (ToUnicode and glyph-name
// numbers). Pure and constant time: one table lookup, so hot loops can call
// it per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarnel::utils::detail {
constexpr std::array<std::int8_t, 256> make_hex_digit_values() noexcept {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
inline constexpr std::array<std::int8_t, 256> kDigitValues = make_hex_digit_values();
}  // namespace quarnel::utils::detail

namespace quarnel {

// 0 to 15 for the bytes 0-9, a-f and A-F; -1 for every other byte and for
// any value outside 0..255 (the tokenizers' end of input, -1, included).
constexpr int hex_digit_value(int c) noexcept {
  return c >= 0 && c < 256 ? utils::detail::kDigitValues[static_cast<std::size_t>(c)] : -1;
}

}  // namespace quarnel
