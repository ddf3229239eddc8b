// RunLengthDecode on arbitrary bytes: never fails, at most 128 bytes per
// input byte pair, and a capped decode is a prefix of the full one.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/runlength.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView in(data, size);
  auto full = quarnel::codec::rldecode(in);
  if (!full || full->size() > 64 * size + 128) __builtin_trap();
  const std::size_t cap = size % 300;
  auto capped = quarnel::codec::rldecode(in, cap);
  if (!capped || capped->size() > cap) __builtin_trap();
  for (std::size_t k = 0; k < capped->size(); ++k) {
    if ((*capped)[k] != (*full)[k]) __builtin_trap();
  }
  return 0;
}
