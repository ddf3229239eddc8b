// Small helpers shared by the codec tests: hex and bit-string literals, and
// the support folder's files and zlib helpers under this namespace.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/files.hpp"
#include "support/zlib.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::test {

inline Bytes hex(std::string_view h) {
  Bytes out;
  int hi = -1;
  for (char c : h) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// "0011 01..." (blanks ignored) packed most significant bit first, the last
// byte padded with 0 bits.
inline Bytes bits(std::string_view s) {
  Bytes out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80u >> (n % 8)));
    ++n;
  }
  return out;
}

using testing::deflate_bytes;
using testing::fixture_path;
using testing::gunzip;
using testing::read_file;
using testing::data_path;

}  // namespace quarnel::test
