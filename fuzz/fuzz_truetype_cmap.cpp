// The TrueType cmap reader on arbitrary bytes: it returns a map or an error,
// never reads outside the data, and every glyph id of the result is a 16-bit
// value with one-character text. A successful map may be empty: codes that are
// not Unicode scalar values (the surrogate block) are skipped when the table is
// inverted, so a cmap that maps only such codes leaves nothing.
#include <cstddef>
#include <cstdint>

#include "quarnel/font/truetype.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = quarnel::create_unicode_map_from_ttf(quarnel::ByteView(data, size));
  if (!map) return 0;
  for (std::uint32_t gid : {0u, 1u, 2u, 3u, 36u, 100u, 0xFFFFu}) {
    if (auto t = map->get_unichr(gid); t && (t->empty() || t->size() > 4)) __builtin_trap();
  }
  if (map->get_unichr(0x10000)) __builtin_trap();
  return 0;
}
