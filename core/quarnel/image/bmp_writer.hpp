// Uncompressed Windows BMP files (BITMAPFILEHEADER and BITMAPINFOHEADER)
// for decoded bilevel, 8-bit gray and 8-bit RGB images, so that they can be
// viewed without a PDF decoder. Rows are stored bottom to top; 1-bit images
// get a black-and-white palette (sample 0 black), 8-bit ones a gray ramp,
// 24-bit ones none and their samples in blue-green-red order.
//
// Data that ends early is not an error: missing rows and row ends are zero.
// Bits other than 1, 8 and 24, and sizes whose file would not fit the
// format's 32-bit fields, fail with a DecodeError before any byte is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarnel/error.hpp"
#include "quarnel/image/detail/output_file.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::image {

struct BmpSaveArgs {
  std::string_view name;  // the image's name, for the file name
  std::int32_t bits = 0;  // bits per pixel of the file: 1, 8 or 24
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes_per_pixel = 0;  // 1 for 1- and 8-bit images, 3 for 24-bit ones
  ByteView data;                     // rows top to bottom, packed as the PDF stores them
};

// Bytes per stored row: ceil(bits * width / 8) rounded up to a multiple of 4.
// Zero for a non-positive width; none when the row would not fit 32 bits.
std::optional<std::int32_t> align32(std::int32_t bits, std::int32_t width) noexcept;

// The layout of one file being written.
struct BmpWriter {
  std::int32_t linesize = 0;
  std::uint64_t pos0 = 0;  // where the pixel array begins
  std::uint64_t pos1 = 0;  // where it ends

  // Checks the arguments and writes the whole file.
  static Result<void> write(detail::OutputFile& out, const BmpSaveArgs& args);
};

}  // namespace quarnel::image
