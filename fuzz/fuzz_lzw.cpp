// LZWDecode on arbitrary bytes, both early-change modes (chosen by the first
// byte): never fails, honours a 1 MiB cap, and a smaller cap gives a prefix.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/lzw.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::int32_t early = data[0] & 1;
  const quarnel::ByteView in(data + 1, size - 1);
  constexpr std::size_t kCap = std::size_t{1} << 20;
  auto full = quarnel::codec::lzwdecode_with_earlychange(in, early, kCap);
  if (!full || full->size() > kCap) __builtin_trap();
  const std::size_t cap = (data[0] >> 1) * 37u;
  auto capped = quarnel::codec::lzwdecode_with_earlychange(in, early, cap);
  if (!capped || capped->size() > cap) __builtin_trap();
  for (std::size_t k = 0; k < capped->size() && k < full->size(); ++k) {
    if ((*capped)[k] != (*full)[k]) __builtin_trap();
  }
  return 0;
}
