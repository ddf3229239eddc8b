#include "quarnel/image/limited_decode.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "quarnel/codec/ascii85.hpp"
#include "quarnel/codec/lzw.hpp"
#include "quarnel/codec/output_limit.hpp"
#include "quarnel/codec/runlength.hpp"
#include "quarnel/document/filter_chain.hpp"
#include "quarnel/codec/predictors.hpp"

namespace quarnel::image {

namespace {

constexpr std::size_t kFlateChunk = 8192;
constexpr std::uint64_t kDeflateMaxRatio = 1032;

PdfError too_large(std::size_t len, std::size_t max_len) {
  return PdfError::decode(fmt::format("decoded data exceeds expected size ({} > {})", len, max_len));
}

std::optional<std::int64_t> int_param(const PDFDict* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const PDFObject* v = params->get(key);
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return *v->as_int();
}

Result<Bytes> run_simple_decoder(document::FilterKind kind, ByteView in, const PDFDict* params, std::size_t max_len) {
  switch (kind) {
    case document::FilterKind::LZW: {
      // Only the low 32 bits of the parameter count, as for a 32-bit field.
      const auto early = int_param(params, "EarlyChange");
      const auto ec = early ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*early)) : 1;
      return codec::lzwdecode_with_earlychange(in, ec, max_len);
    }
    case document::FilterKind::ASCII85:
      return codec::ascii85decode(in, max_len);
    case document::FilterKind::ASCIIHex:
      return codec::asciihexdecode(in, max_len);
    case document::FilterKind::RunLength:
      return codec::rldecode(in, max_len);
    default:
      return fail(PdfError::decode("not a decoder"));  // callers ask only for decoders
  }
}

Result<Bytes> run_decoder(document::FilterKind kind, ByteView in, const PDFDict* params, std::size_t max_len) {
  if (kind == document::FilterKind::Flate) return flate_decode_limited(in, max_len);
  auto out = run_simple_decoder(kind, in, params, max_len);
  // A decoder stops at the bound and says so; the export reports it in its
  // own words, the output being at least one byte past the bound.
  if (!out && codec::is_output_limit_error(out.error(), max_len)) {
    const std::size_t past = max_len == std::numeric_limits<std::size_t>::max() ? max_len : max_len + 1;
    return fail(too_large(past, max_len));
  }
  return out;
}

}  // namespace

bool is_image_codec(std::string_view filter) noexcept {
  const document::FilterKind kind = document::filter_kind(filter);
  return kind == document::FilterKind::DCT || kind == document::FilterKind::JPX || kind == document::FilterKind::JBIG2;
}

bool is_decoded_filter(std::string_view filter) noexcept {
  switch (document::filter_kind(filter)) {
    case document::FilterKind::Flate:
    case document::FilterKind::LZW:
    case document::FilterKind::ASCII85:
    case document::FilterKind::ASCIIHex:
    case document::FilterKind::RunLength:
      return true;
    default:
      return false;
  }
}

std::vector<ImageFilter> get_filters(const PDFStream& stream) {
  std::vector<const PDFObject*> names;
  if (const PDFObject* f = stream.get("Filter")) {
    if (f->is_name()) {
      names.push_back(f);
    } else if (const PDFArray* arr = f->array_ptr()) {
      for (const PDFObject& e : *arr) names.push_back(&e);
    }
  }
  std::vector<const PDFDict*> params;
  if (const PDFObject* p = stream.get("DecodeParms")) {
    if (const PDFDict* d = p->dict_ptr()) {
      params.push_back(d);
    } else if (const PDFArray* arr = p->array_ptr()) {
      for (const PDFObject& e : *arr) params.push_back(e.dict_ptr());
    }
  }
  std::vector<ImageFilter> filters;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string* name = names[i]->name_ptr();
    if (name == nullptr) continue;  // skipped, but it keeps its place for the pairing
    const PDFDict* p = nullptr;
    if (params.size() == 1 && names.size() > 1) {
      p = params[0];  // one dictionary applies to every filter
    } else if (i < params.size()) {
      p = params[i];
    }
    filters.push_back(ImageFilter{*name, p});
  }
  return filters;
}

Result<void> enforce_max_len(std::size_t len, std::size_t max_len) {
  if (len > max_len) return fail(too_large(len, max_len));
  return {};
}

Result<Bytes> flate_decode_limited(ByteView data, std::size_t max_len) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(PdfError::decode("FlateDecode error: cannot initialise the decompressor"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  // Deflate expands at most 1032 times, so this one reservation holds the
  // whole output, bomb or not, and the output is never copied to grow;
  // pages of it that are never written are never touched.
  Bytes out;
  std::uint64_t most = 0;
  if (__builtin_mul_overflow(std::uint64_t{data.size()}, std::uint64_t{kDeflateMaxRatio}, &most)) most = max_len;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_len, most + kFlateChunk)));
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  std::uint8_t window[kFlateChunk];
  for (;;) {
    // zlib counts in 32-bit units; huge inputs are fed in pieces.
    const auto feed = static_cast<uInt>(std::min<std::size_t>(avail_in, std::numeric_limits<uInt>::max()));
    zs.next_in = const_cast<Bytef*>(next_in);
    zs.avail_in = feed;
    zs.next_out = window;
    zs.avail_out = sizeof window;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    next_in += feed - zs.avail_in;
    avail_in -= feed - zs.avail_in;
    const std::size_t produced = sizeof window - zs.avail_out;
    if (produced > 0) {
      const std::size_t sum = out.size() > std::numeric_limits<std::size_t>::max() - produced
                                  ? std::numeric_limits<std::size_t>::max()
                                  : out.size() + produced;
      if (sum > max_len) return fail(too_large(sum, max_len));
      out.insert(out.end(), window, window + produced);
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress is possible: the input ran out before the stream's end.
    if (rc == Z_BUF_ERROR) break;
    const char* what = zs.msg != nullptr ? zs.msg : (rc == Z_NEED_DICT ? "preset dictionary required" : zError(rc));
    return fail(PdfError::decode(fmt::format("FlateDecode error: {}", what)));
  }
  return out;
}

Result<Bytes> apply_png_predictor(ByteView data, const PDFDict& params) {
  const std::int64_t colors = int_param(&params, "Colors").value_or(1);
  const std::int64_t columns = int_param(&params, "Columns").value_or(1);
  const std::int64_t bpc = int_param(&params, "BitsPerComponent").value_or(8);
  const auto invalid = [] { return fail(PdfError::decode("invalid PNG predictor")); };
  // Checked 64-bit products: parameters that are negative or whose product
  // overflows describe no row at all.
  std::uint64_t pixel_bits = 0;
  std::uint64_t row_bits = 0;
  if (colors < 0 || columns < 0 || bpc < 0) return invalid();
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc), &pixel_bits) ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(columns), pixel_bits, &row_bits)) {
    return invalid();
  }
  const std::uint64_t bpp = std::max<std::uint64_t>(1, pixel_bits / 8 + (pixel_bits % 8 != 0 ? 1 : 0));
  const std::uint64_t row_len64 = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  // A row longer than the data means no whole row, and nothing to allocate.
  if (row_len64 >= data.size()) return Bytes{};
  const auto row_len = static_cast<std::size_t>(row_len64);
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(bpp, row_len64 + 1));

  const std::size_t rows = data.size() / (row_len + 1);
  Bytes out(rows * row_len);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = data.data() + r * (row_len + 1);
    std::uint8_t* cur = out.data() + r * row_len;
    if (!codec::png_unfilter_row(in[0], in + 1, cur, r == 0 ? nullptr : cur - row_len, row_len, step)) {
      return invalid();
    }
  }
  return out;
}

Result<Bytes> decode_stream_data_limited(ByteView data, const std::vector<ImageFilter>& filters, std::size_t max_len) {
  // The input is read in place until a filter or predictor replaces it.
  Bytes bytes;
  bool replaced = false;
  const auto current = [&] { return replaced ? ByteView(bytes) : data; };
  const auto replace = [&](Bytes&& b) {
    bytes = std::move(b);
    replaced = true;
  };
  for (const ImageFilter& f : filters) {
    if (is_image_codec(f.name)) break;  // codec data is exported as stored
    // Other filters (CCITTFax, Crypt, unknown names) leave the bytes as
    // they are; only a predictor may still apply.
    if (is_decoded_filter(f.name)) {
      auto decoded = run_decoder(document::filter_kind(f.name), current(), f.params, max_len);
      if (!decoded) return fail(std::move(decoded.error()));
      replace(std::move(*decoded));
      if (auto ok = enforce_max_len(bytes.size(), max_len); !ok) return fail(std::move(ok.error()));
    }

    const auto predictor = int_param(f.params, "Predictor");
    if (!predictor) continue;
    if (*predictor == 2) {
      replace(codec::apply_tiff_predictor(current(), *f.params));
    } else if (*predictor >= 10) {
      auto predicted = apply_png_predictor(current(), *f.params);
      if (!predicted) return fail(std::move(predicted.error()));
      replace(std::move(*predicted));
    } else {
      continue;
    }
    if (auto ok = enforce_max_len(bytes.size(), max_len); !ok) return fail(std::move(ok.error()));
  }
  if (!replaced) return Bytes(data.begin(), data.end());
  return bytes;
}

}  // namespace quarnel::image
