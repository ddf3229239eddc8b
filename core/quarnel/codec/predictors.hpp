// The TIFF and PNG predictors that may follow a filter of the chain. Both
// read their parameters (Predictor, Colors, Columns, BitsPerComponent) from
// the filter's parameter dictionary; a parameter of the wrong type takes its
// default. Neither fails: unusable parameters give the bytes unchanged (TIFF)
// or an empty result (PNG), and no buffer larger than the input is reserved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::codec {

Bytes apply_tiff_predictor(ByteView data, const PDFDict& params);
Bytes apply_png_predictor(ByteView data, const PDFDict& params);
std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept;

// Undoes the PNG filter `tag` of one row: `in` holds the row_len encoded
// bytes, `cur` receives the decoded row, `prev` is the decoded row above (or
// null for the first row, read as zeros) and `bpp` the distance to the left
// neighbour. A tag above 4 copies the row and returns false, so that callers
// which refuse such rows can tell.
bool png_unfilter_row(std::uint8_t tag, const std::uint8_t* in, std::uint8_t* cur, const std::uint8_t* prev,
                      std::size_t row_len, std::size_t bpp) noexcept;

}  // namespace quarnel::codec
