// ASCIIHexDecode on arbitrary bytes: never fails, at most one byte per two
// input bytes (rounded up), and a capped decode is a prefix of the full one.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/ascii85.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView in(data, size);
  auto full = quarnel::codec::asciihexdecode(in);
  if (!full || full->size() > size / 2 + 1) __builtin_trap();
  const std::size_t cap = size % 13;
  auto capped = quarnel::codec::asciihexdecode(in, cap);
  if (!capped || capped->size() > cap) __builtin_trap();
  for (std::size_t k = 0; k < capped->size(); ++k) {
    if ((*capped)[k] != (*full)[k]) __builtin_trap();
  }
  return 0;
}
