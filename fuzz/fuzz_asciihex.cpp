// ASCIIHexDecode on arbitrary bytes: never fails under the default bound, at
// most one byte per two input bytes (rounded up), and under a small bound the
// same bytes when they fit and the limit error when they do not.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/output_limit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarnel::ByteView in(data, size);
  auto full = quarnel::codec::asciihexdecode(in);
  if (!full || full->size() > size / 2 + 1) __builtin_trap();
  const std::size_t cap = size % 13;
  auto capped = quarnel::codec::asciihexdecode(in, cap);
  if (full->size() <= cap) {
    if (!capped || *capped != *full) __builtin_trap();
  } else if (capped || !(capped.error() == quarnel::codec::output_limit_error(cap))) {
    __builtin_trap();
  }
  return 0;
}
