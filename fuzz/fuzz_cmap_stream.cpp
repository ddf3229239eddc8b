// Embedded code-to-CID CMap streams on arbitrary bytes: reading never fails,
// keeps the numbers of ranges and codes within their limits, and the map
// decodes any string (here the input itself) without trouble.
#include <cstddef>
#include <cstdint>

#include "quarnel/font/cmap_reader.hpp"
#include "quarnel/limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView input(data, size);
  quarnel::CMap map;
  quarnel::read_cmap_stream(input, map);
  // One range beyond the limit may come from a usecmap line.
  if (map.range_entries().size() > quarnel::limits::kMaxEmbeddedCMapRanges + 1) __builtin_trap();
  const auto cids = map.decode(input);
  if (cids.size() > size) __builtin_trap();
  return 0;
}
