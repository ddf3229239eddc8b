// The image export's size-bounded decoding on arbitrary bytes: the first
// bytes pick up to three filters, a predictor and its parameters and the
// bound; the rest is the stream. Decoding either fails with a DecodeError
// or returns at most the bound, unless nothing decoded the input at all.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "quarnel/image/limited_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  if (size < 6) return 0;
  static const char* kNames[] = {"FlateDecode", "LZWDecode", "ASCII85Decode", "ASCIIHexDecode", "RunLengthDecode",
                                 "DCTDecode",   "CCITTFaxDecode", "Unknown"};
  PDFDict params;
  params.set("Predictor", PDFObject(std::int64_t{data[1] % 4 == 0 ? 2 : data[1] % 4 == 1 ? 15 : 1}));
  params.set("Colors", PDFObject(std::int64_t{data[2] % 5} - 1));
  params.set("Columns", PDFObject(std::int64_t{data[3]} * (data[2] & 0x80 ? 1000000000 : 1)));
  params.set("BitsPerComponent", PDFObject(std::int64_t{data[4] % 17}));
  std::vector<image::ImageFilter> filters;
  for (int i = 0; i < 1 + data[0] % 3; ++i) {
    filters.push_back({kNames[(data[0] >> (2 + 2 * i)) % 8], i == 0 ? &params : nullptr});
  }
  const std::size_t bound = std::size_t{data[5]} * 257;
  const ByteView in(data + 6, size - 6);
  const auto out = image::decode_stream_data_limited(in, filters, bound);
  if (!out) {
    if (out.error().kind() != PdfErrorKind::DecodeError) __builtin_trap();
  } else if (out->size() > bound && !std::equal(out->begin(), out->end(), in.begin(), in.end())) {
    __builtin_trap();
  }
  return 0;
}
