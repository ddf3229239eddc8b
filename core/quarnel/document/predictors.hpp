// The TIFF and PNG predictors that may follow a filter of the chain. Both
// read their parameters (Predictor, Colors, Columns, BitsPerComponent) from
// the filter's parameter dictionary; a parameter of the wrong type takes its
// default. Neither fails: unusable parameters give the bytes unchanged (TIFF)
// or an empty result (PNG), and no buffer larger than the input is reserved.
#pragma once

#include <cstdint>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::document {

Bytes apply_tiff_predictor(ByteView data, const PDFDict& params);
Bytes apply_png_predictor(ByteView data, const PDFDict& params);
std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept;

}  // namespace quarnel::document
