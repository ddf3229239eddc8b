// ASCII85Decode on arbitrary bytes: never fails, never exceeds its cap, and
// decodes at most four bytes per five input bytes (plus four per "z").
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/ascii85.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView in(data, size);
  auto full = quarnel::codec::ascii85decode(in);
  if (!full || full->size() > 4 * size) __builtin_trap();
  const std::size_t cap = size % 17;
  auto capped = quarnel::codec::ascii85decode(in, cap);
  if (!capped || capped->size() > cap) __builtin_trap();
  for (std::size_t k = 0; k < capped->size(); ++k) {
    if ((*capped)[k] != (*full)[k]) __builtin_trap();
  }
  return 0;
}
