// CCITT Group 4 decoding of arbitrary bytes. The first three bytes choose the
// width (0 to 65535), BlackIs1, EncodedByteAlign, a split point and an output
// cap. Checks: the output is whole lines and within the cap, a line past the
// cap fails the call, and feeding in two pieces gives the same bytes and the
// same outcome as one call.
#include <cstddef>
#include <cstdint>

#include "quarnel/codec/ccitt.hpp"
#include "quarnel/codec/output_limit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t width = (std::size_t{data[0]} << 8 | data[1]) >> (data[2] & 7);
  const bool black_is_1 = (data[2] & 8) != 0;
  const bool capped = (data[2] & 16) != 0;
  const bool align = (data[2] & 32) != 0;
  const quarnel::ByteView in(data + 3, size - 3);
  const std::size_t cap = capped ? in.size() * 3 : std::size_t{4} << 20;

  auto one = quarnel::codec::CCITTFaxDecoder::create(width, align, black_is_1, cap);
  if (!one) __builtin_trap();
  const auto fed = one->feedbytes(in);
  if (fed.has_value() == one->over()) __builtin_trap();
  if (!fed && !(fed.error() == quarnel::codec::output_limit_error(cap))) __builtin_trap();
  const std::size_t stride = (width + 7) / 8;
  const auto& out = one->output();
  if (out.size() > cap) __builtin_trap();
  if (stride != 0 && out.size() % stride != 0) __builtin_trap();

  auto two = quarnel::codec::CCITTFaxDecoder::create(width, align, black_is_1, cap);
  const std::size_t cut = in.empty() ? 0 : data[2] % (in.size() + 1);
  (void)two->feedbytes(in.first(cut));
  (void)two->feedbytes(in.subspan(cut));
  if (two->output() != out || two->over() != one->over()) __builtin_trap();
  return 0;
}
