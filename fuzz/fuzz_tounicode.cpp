// ToUnicode CMap reading on arbitrary bytes: never fails, and every lookup
// of the result is answered (explicit entries, code-point ranges, bfranges).
#include <cstddef>
#include <cstdint>

#include "quarnel/font/tounicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::UnicodeMap map = quarnel::parse_tounicode_cmap(quarnel::ByteView(data, size));
  std::size_t total = 0;
  for (std::uint32_t cid : {0u, 1u, 2u, 3u, 0x20u, 0x41u, 0xA0u, 0xFFFFu, 0x10000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    if (auto t = map.get_unichr(cid)) total += t->size();
  }
  for (const auto& r : map.ranges()) {
    for (std::uint32_t cid : {r.cid_start, r.cid_end, r.cid_start + 1}) {
      if (auto t = map.get_unichr(cid)) total += t->size();
    }
  }
  if (map.is_empty() && total != 0) __builtin_trap();
  return 0;
}
