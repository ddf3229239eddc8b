/*
 * Lays out an image as a bottom-up BMP and streams it to an output file. The sizes are worked out
 * and checked first, because the header carries the total size and pixel offset ahead of the
 * pixels. The header and palette then go out as one block, followed by one padded row at a time,
 * built in a reused buffer from the tightly packed source.
 */
#include "quarnel/image/bmp_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace quarnel::image {

namespace {

constexpr std::uint64_t kHeaderSize = 54;

// Low byte first: 0x1234 in 4 bytes becomes 34 12 00 00.
void put_le(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::optional<std::int32_t> align32(std::int32_t bits, std::int32_t width) noexcept {
  if (bits <= 0 || width <= 0) return 0;
  // Multiplied in 64 bits, where two positive 32-bit values cannot overflow. A 24-bit row of 5
  // pixels is 120 bits, 15 bytes, stored as 16.
  const std::uint64_t row_bits = std::uint64_t(bits) * std::uint64_t(width);
  const std::uint64_t bytes = (row_bits + 7) / 8;
  const std::uint64_t aligned = (bytes + 3) / 4 * 4;
  if (aligned > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(aligned);
}

Result<void> BmpWriter::write(detail::OutputFile& out, const BmpSaveArgs& args) {
  std::uint64_t ncolors = 0;
  switch (args.bits) {
    case 1: ncolors = 2; break;
    case 8: ncolors = 256; break;
    case 24: ncolors = 0; break;
    default: return fail(PdfError::decode(fmt::format("Invalid bits per pixel: {}", args.bits)));
  }
  const auto linesize = align32(args.bits, args.width);
  const std::uint64_t height = args.height > 0 ? std::uint64_t(args.height) : 0;
  // The file size is a 32-bit field; the products stay far below 2^64
  // because both factors are below 2^31.
  const std::uint64_t image_size = linesize ? std::uint64_t(*linesize) * height : 0;
  // Each palette entry takes 4 bytes, so pixels begin at 62 for 1 bit, 1078 for 8 bits and 54 for
  // 24 bits.
  const std::uint64_t offset = kHeaderSize + 4 * ncolors;
  if (!linesize || offset + image_size > std::numeric_limits<std::uint32_t>::max()) {
    return fail(PdfError::decode(fmt::format("image too large for BMP ({} x {})", args.width, args.height)));
  }
  BmpWriter w{*linesize, offset, offset + image_size};

  Bytes head;
  head.reserve(static_cast<std::size_t>(offset));
  head.push_back('B');
  head.push_back('M');
  // The end of the pixel array is also the total file size, as nothing follows the pixels.
  put_le(head, w.pos1, 4);
  put_le(head, 0, 4);
  put_le(head, w.pos0, 4);
  put_le(head, 40, 4);
  put_le(head, static_cast<std::uint32_t>(args.width), 4);
  put_le(head, static_cast<std::uint32_t>(args.height), 4);
  put_le(head, 1, 2);
  put_le(head, static_cast<std::uint32_t>(args.bits), 2);
  put_le(head, 0, 4);
  put_le(head, image_size, 4);
  put_le(head, 0, 4);
  put_le(head, 0, 4);
  put_le(head, ncolors, 4);
  put_le(head, 0, 4);
  if (args.bits == 1) {
    static constexpr std::uint8_t kBlackWhite[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
    head.insert(head.end(), std::begin(kBlackWhite), std::end(kBlackWhite));
  } else if (args.bits == 8) {
    for (unsigned i = 0; i < 256; ++i) {
      for (int k = 0; k < 3; ++k) head.push_back(static_cast<std::uint8_t>(i));
      head.push_back(0);
    }
  }
  if (auto ok = out.write(head); !ok) return ok;

  // Source rows are padded to whole bytes only, so their stride differs from linesize: a 1-bit row
  // of 10 pixels takes 2 bytes here but 4 in the file.
  const std::uint64_t src_len = args.bits == 1 ? (std::uint64_t(std::max(args.width, 0)) + 7) / 8
                                               : std::uint64_t(std::max(args.width, 0)) *
                                                     std::uint64_t(std::max(args.bytes_per_pixel, 0));
  const auto line = static_cast<std::size_t>(w.linesize);
  Bytes row(line);
  // Rows go out bottom to top, which is the order BMP stores them in, so
  // the file is written front to back without seeking.
  for (std::uint64_t y = height; y-- > 0;) {
    // The buffer still holds the previous row; clearing it zeroes the padding and whatever the
    // source does not supply.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    std::uint64_t start = 0;
    if (!__builtin_mul_overflow(y, src_len, &start) && start < args.data.size()) {
      // Limited by the source row, the data left and the stored row, so a short last row is copied
      // in part.
      const auto take = static_cast<std::size_t>(std::min({src_len, std::uint64_t(args.data.size()) - start,
                                                           std::uint64_t(line)}));
      std::copy_n(args.data.begin() + static_cast<std::ptrdiff_t>(start), take, row.begin());
      if (args.bits == 24) {
        // Red and blue trade places; an incomplete pixel at the end of short data stays as it is.
        for (std::size_t i = 0; i + 2 < take; i += 3) std::swap(row[i], row[i + 2]);
      }
    }
    if (auto ok = out.write(row); !ok) return ok;
  }
  return {};
}

}  // namespace quarnel::image
