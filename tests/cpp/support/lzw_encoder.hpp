// An LZW encoder for tests and benchmarks, written apart from the library's
// decoder so that it can check it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::testing {

// A plain LZW encoder with the same conventions as the decoder: MSB-first
// codes, clear 256, end 257, widths 9 to 12 switched as the decoder will see
// them. `clear_when_full` emits a clear code when the table is full; without
// it the table stays frozen at 4096 entries.
struct LzwEncoder {
  bool early = true;
  bool clear_when_full = false;
  int clear_every = 0;  // also emit a clear code after this many codes (0: never)

  Bytes out;
  std::uint64_t acc = 0;
  int nbits = 0;
  unsigned dec_next = 258;  // the decoder's next entry number
  bool dec_have_prev = false;
  std::size_t codes = 0;

  unsigned width() const {
    const unsigned e = early ? 1u : 0u;
    if (dec_next + e >= 2048) return 12;
    if (dec_next + e >= 1024) return 11;
    if (dec_next + e >= 512) return 10;
    return 9;
  }
  void put(unsigned code) {
    acc = (acc << width()) | code;
    nbits += static_cast<int>(width());
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (nbits - 8)));
      nbits -= 8;
    }
    ++codes;
    if (code == 256) {
      dec_next = 258;
      dec_have_prev = false;
      return;
    }
    if (dec_have_prev && dec_next < 4096) ++dec_next;
    dec_have_prev = true;
  }
  Bytes encode(const Bytes& data, bool end_code = true) {
    // dict[w * 256 + c]: the entry for string w followed by byte c, 0 if none.
    std::vector<std::uint16_t> dict(std::size_t{4096} * 256, 0);
    unsigned next = 258;
    int w = -1;
    std::size_t since_clear = 0;
    for (std::uint8_t c : data) {
      if (w < 0) {
        w = c;
        continue;
      }
      std::uint16_t& slot = dict[static_cast<std::size_t>(w) * 256 + c];
      if (slot != 0) {
        w = slot;
        continue;
      }
      put(static_cast<unsigned>(w));
      ++since_clear;
      if (next < 4096) slot = static_cast<std::uint16_t>(next++);
      w = c;
      if ((clear_when_full && next == 4096) || (clear_every > 0 && since_clear == static_cast<std::size_t>(clear_every))) {
        put(256);
        std::fill(dict.begin(), dict.end(), std::uint16_t{0});
        next = 258;
        since_clear = 0;
      }
    }
    if (w >= 0) put(static_cast<unsigned>(w));
    if (end_code) put(257);
    if (nbits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
    return out;
  }
};

}  // namespace quarnel::testing
