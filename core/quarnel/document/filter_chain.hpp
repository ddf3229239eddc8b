// The stream filter chain: filter names and what they select, and the
// parameters handed to the decoders. The chain itself runs in
// PDFDocument::apply_filters, which needs the document to resolve indirect
// Filter and DecodeParms values. Names are compared with ASCII case ignored.
#pragma once

#include <optional>
#include <string_view>

#include "quarnel/codec/ccitt_params.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel::document {

enum class FilterKind : std::uint8_t { Flate, LZW, ASCII85, ASCIIHex, RunLength, CCITTFax, DCT, JPX, JBIG2, Crypt, Unknown };

FilterKind filter_kind(std::string_view name) noexcept;
bool is_dct_decode(std::string_view name) noexcept;
bool is_jpx_decode(std::string_view name) noexcept;
bool is_jbig2_decode(std::string_view name) noexcept;

// K, Columns, EncodedByteAlign and BlackIs1 of a parameter dictionary, each
// with its default when absent or of the wrong type.
codec::CcittParams ccitt_params(const PDFDict* params) noexcept;

}  // namespace quarnel::document
