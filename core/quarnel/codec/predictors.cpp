#include "quarnel/codec/predictors.hpp"

#include <cstdlib>

namespace quarnel::codec {

namespace {

std::int64_t int_param(const PDFDict& params, std::string_view key, std::int64_t def) {
  const PDFObject* v = params.get(key);
  if (v == nullptr || !v->is_int()) return def;
  return *v->as_int();
}

// a * b, or none on overflow or when either is negative.
std::optional<std::uint64_t> checked_mul(std::int64_t a, std::int64_t b) noexcept {
  if (a < 0 || b < 0) return std::nullopt;
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), &r)) return std::nullopt;
  return r;
}

}  // namespace

std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept {
  int p = int{a} + int{b} - int{c};
  int pa = std::abs(p - int{a});
  int pb = std::abs(p - int{b});
  int pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

bool png_unfilter_row(std::uint8_t tag, const std::uint8_t* in, std::uint8_t* cur, const std::uint8_t* prev,
                      std::size_t row_len, std::size_t bpp) noexcept {
  const std::size_t lead = bpp < row_len ? bpp : row_len;  // bytes without a left neighbour
  switch (tag) {
    case 1:
      for (std::size_t i = 0; i < lead; ++i) cur[i] = in[i];
      for (std::size_t i = lead; i < row_len; ++i) cur[i] = static_cast<std::uint8_t>(in[i] + cur[i - bpp]);
      return true;
    case 2:
      // A loop of its own, so that the compiler adds whole blocks of the row.
      if (prev == nullptr) {
        for (std::size_t i = 0; i < row_len; ++i) cur[i] = in[i];
      } else {
        for (std::size_t i = 0; i < row_len; ++i) cur[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      }
      return true;
    case 3:
      for (std::size_t i = 0; i < row_len; ++i) {
        const unsigned a = i >= bpp ? cur[i - bpp] : 0u;
        const unsigned b = prev != nullptr ? prev[i] : 0u;
        cur[i] = static_cast<std::uint8_t>(in[i] + (a + b) / 2);
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < row_len; ++i) {
        const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0;
        const std::uint8_t b = prev != nullptr ? prev[i] : 0;
        const std::uint8_t c = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
        cur[i] = static_cast<std::uint8_t>(in[i] + paeth_predictor(a, b, c));
      }
      return true;
    default:
      for (std::size_t i = 0; i < row_len; ++i) cur[i] = in[i];
      return tag == 0;
  }
}

Bytes apply_tiff_predictor(ByteView data, const PDFDict& params) {
  Bytes out(data.begin(), data.end());
  std::int64_t colors = int_param(params, "Colors", 1);
  std::int64_t columns = int_param(params, "Columns", 1);
  if (const PDFObject* bpc = params.get("BitsPerComponent"); bpc != nullptr && bpc->is_int() && *bpc->as_int() != 8) {
    return out;
  }
  if (colors <= 0) return out;
  auto row = checked_mul(columns, colors);
  if (!row || *row == 0) return out;
  const auto ncolors = static_cast<std::uint64_t>(colors);
  for (std::size_t start = 0; start < out.size();) {
    std::size_t len = *row < out.size() - start ? static_cast<std::size_t>(*row) : out.size() - start;
    for (std::size_t i = ncolors; i < len; ++i) {
      out[start + i] = static_cast<std::uint8_t>(out[start + i] + out[start + i - ncolors]);
    }
    start += len;
  }
  return out;
}

Bytes apply_png_predictor(ByteView data, const PDFDict& params) {
  std::int64_t columns = int_param(params, "Columns", 1);
  std::int64_t colors = int_param(params, "Colors", 1);
  std::int64_t bpc = int_param(params, "BitsPerComponent", 8);
  auto bits_per_pixel = checked_mul(bpc, colors);
  if (!bits_per_pixel) return {};
  std::uint64_t bpp = *bits_per_pixel / 8;
  if (bpp == 0) bpp = 1;
  if (columns < 0) return {};
  std::uint64_t row_bits = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(columns), *bits_per_pixel, &row_bits)) return {};
  std::uint64_t row_len64 = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  if (row_len64 == 0 || row_len64 >= data.size()) return {};
  const auto row_len = static_cast<std::size_t>(row_len64);
  const auto step = static_cast<std::size_t>(bpp);

  const std::size_t rows = data.size() / (row_len + 1);
  Bytes out(rows * row_len);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = data.data() + r * (row_len + 1);
    std::uint8_t* cur = out.data() + r * row_len;
    (void)png_unfilter_row(in[0], in + 1, cur, r == 0 ? nullptr : cur - row_len, row_len, step);
  }
  return out;
}

}  // namespace quarnel::codec
