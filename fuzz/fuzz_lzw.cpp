// LZWDecode on arbitrary bytes, both early-change modes (chosen by the first
// byte): the only failure is the limit error of a 1 MiB bound, and a smaller
// bound gives the same bytes when they fit and its limit error when they do
// not.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/output_limit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quarnel::codec::output_limit_error;
  if (size == 0) return 0;
  const std::int32_t early = data[0] & 1;
  const quarnel::ByteView in(data + 1, size - 1);
  constexpr std::size_t kCap = std::size_t{1} << 20;
  auto full = quarnel::codec::lzwdecode_with_earlychange(in, early, kCap);
  if (!full && !(full.error() == output_limit_error(kCap))) __builtin_trap();
  const std::size_t cap = (data[0] >> 1) * 37u;
  auto capped = quarnel::codec::lzwdecode_with_earlychange(in, early, cap);
  if (full && full->size() <= cap) {
    if (!capped || *capped != *full) __builtin_trap();
  } else if (capped || !(capped.error() == output_limit_error(cap))) {
    __builtin_trap();
  }
  return 0;
}
