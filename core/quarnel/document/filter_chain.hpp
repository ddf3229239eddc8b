// The stream filter chain: filter names and what they select, the
// parameters handed to the decoders, and the run of a resolved filter list.
// PDFDocument::apply_filters builds that list, which needs the document to
// resolve indirect Filter and DecodeParms values. Names are compared with
// ASCII case ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quarnel/codec/ccitt_params.hpp"
#include "quarnel/error.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {
struct FilterEntry;  // pdf_document.hpp
}  // namespace quarnel

namespace quarnel::document {

enum class FilterKind : std::uint8_t { Flate, LZW, ASCII85, ASCIIHex, RunLength, CCITTFax, DCT, JPX, JBIG2, Crypt, Unknown };

FilterKind filter_kind(std::string_view name) noexcept;
bool is_dct_decode(std::string_view name) noexcept;
bool is_jpx_decode(std::string_view name) noexcept;
bool is_jbig2_decode(std::string_view name) noexcept;

// K, Columns, EncodedByteAlign and BlackIs1 of a parameter dictionary, each
// with its default when absent or of the wrong type.
codec::CcittParams ccitt_params(const PDFDict* params) noexcept;

// Runs `filters` over `bytes` in order: each decoder, then the predictor its
// parameters ask for; an image codec ends the chain with the bytes so far.
// Crypt and unknown names fail. Each decoder's output is bounded by
// `max_out` (limits::kMaxDecodedStreamSize for a document's streams):
// output past it fails the chain with the decoder's limit error, as any
// other decode failure of the stream does, so a cut stream is never
// returned as if it were whole.
Result<Bytes> run_filter_chain(Bytes bytes, const std::vector<FilterEntry>& filters, std::size_t max_out);

}  // namespace quarnel::document
