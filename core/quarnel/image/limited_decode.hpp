// Decoding of image streams for export. Unlike the document's filter chain,
// this loop stops in front of the image codecs (DCT, JPX, JBIG2), whose data
// is exported as stored, and it enforces an upper bound on the decoded size
// so that no stream can make the export allocate beyond it: Flate output is
// checked before each chunk is appended, and the simple decoders stop at
// the bound and report it. Failures are DecodeErrors and discard everything
// decoded; unknown filters and odd parameters never fail, they only leave
// the bytes as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::image {

// One entry of a stream's filter list: the filter's name and its decode
// parameters, which point into the stream's dictionary (the list must not
// outlive the stream).
struct ImageFilter {
  std::string name;
  const PDFDict* params = nullptr;
};

// True for the image codecs (DCT, JPX, JBIG2), before which decoding stops.
bool is_image_codec(std::string_view filter) noexcept;
// True for the filters the loop decodes (Flate, LZW, ASCII85, ASCIIHex,
// RunLength); the others (CCITTFax, Crypt, unknown) leave bytes encoded.
bool is_decoded_filter(std::string_view filter) noexcept;

// The Filter and DecodeParms entries paired up. References are not
// resolved: a Filter that is not a name or an array means no filters.
std::vector<ImageFilter> get_filters(const PDFStream& stream);

// Runs the filters over `data`, stopping before the first image codec, and
// fails once the output would exceed `max_len` bytes.
Result<Bytes> decode_stream_data_limited(ByteView data, const std::vector<ImageFilter>& filters, std::size_t max_len);

// A zlib stream inflated under the bound. A stream that simply ends early
// gives what it decoded; damage that zlib reports fails.
Result<Bytes> flate_decode_limited(ByteView data, std::size_t max_len);

// Fails when `len` exceeds `max_len`.
Result<void> enforce_max_len(std::size_t len, std::size_t max_len);

// The PNG predictor of image export: like the filter chain's, except that
// bytes per pixel round up and a row tag above 4 fails.
Result<Bytes> apply_png_predictor(ByteView data, const PDFDict& params);

}  // namespace quarnel::image
