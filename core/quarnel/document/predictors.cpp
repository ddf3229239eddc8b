#include "quarnel/document/predictors.hpp"

#include <cstdlib>

namespace quarnel::document {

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
    std::uint8_t tag = in[0];
    ++in;
    std::uint8_t* cur = out.data() + r * row_len;
    const std::uint8_t* prev = r == 0 ? nullptr : cur - row_len;
    for (std::size_t i = 0; i < row_len; ++i) {
      std::uint8_t x = in[i];
      std::uint8_t a = i >= step ? cur[i - step] : 0;
      std::uint8_t b = prev != nullptr ? prev[i] : 0;
      std::uint8_t c = (prev != nullptr && i >= step) ? prev[i - step] : 0;
      std::uint8_t v = x;
      switch (tag) {
        case 1: v = static_cast<std::uint8_t>(x + a); break;
        case 2: v = static_cast<std::uint8_t>(x + b); break;
        case 3: v = static_cast<std::uint8_t>(x + ((unsigned{a} + unsigned{b}) / 2)); break;
        case 4: v = static_cast<std::uint8_t>(x + paeth_predictor(a, b, c)); break;
        default: break;
      }
      cur[i] = v;
    }
  }
  return out;
}

}  // namespace quarnel::document
