// Content-stream tokenizer: any bytes, cut into up to four streams at points
// taken from the input, are read to the end without a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarnel/interp/content_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  std::vector<Bytes> streams;
  std::size_t at = 0;
  // The first byte chooses the cut points, so splitting is explored too.
  const std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;
  for (int k = 0; k < 3 && at + step < size; ++k) {
    streams.emplace_back(data + at, data + at + step);
    at += step;
  }
  streams.emplace_back(data + at, data + size);
  PDFContentParser parser(std::move(streams));
  std::size_t n = 0;
  while (parser.next_with_pos()) ++n;
  return n == SIZE_MAX ? 1 : 0;
}
