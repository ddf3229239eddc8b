// RunLengthDecode on arbitrary bytes: never fails under the default bound, at
// most 128 bytes per input byte pair, and under a small bound the same bytes
// when they fit and the limit error when they do not.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/output_limit.hpp"
#include "quarnel/codec/runlength.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView in(data, size);
  auto full = quarnel::codec::rldecode(in);
  if (!full || full->size() > 64 * size + 128) __builtin_trap();
  const std::size_t cap = size % 300;
  auto capped = quarnel::codec::rldecode(in, cap);
  if (full->size() <= cap) {
    if (!capped || *capped != *full) __builtin_trap();
  } else if (capped || !(capped.error() == quarnel::codec::output_limit_error(cap))) {
    __builtin_trap();
  }
  return 0;
}
