/*
 * Exports an embedded PDF image to a file whose type follows from the stream's filters and colour
 * space. export_image first estimates the sample size to bound decoding, then decodes and picks a
 * form: JPEG, JPEG 2000 and JBIG2 data keep their codec, plain gray, RGB and mask samples become
 * BMP, and the rest goes out as .bin. The two saving methods share the sequence counter and the
 * name composer, and each creates, writes and closes its file in that order. Size arithmetic
 * saturates, so absurd dimensions compare as too large instead of wrapping to small values.
 */
#include "quarnel/image/image_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "quarnel/document/filter_chain.hpp"
#include "quarnel/image/detail/output_file.hpp"
#include "quarnel/image/jbig2_stream.hpp"
#include "quarnel/image/limited_decode.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::image {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Pins an overflowing product to the maximum, which then fails the size comparisons as a huge
// value should.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMaxU64 : r;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kMaxU64 : r;
}

// Folds ASCII letters only, independent of the locale.
bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The full name must match exactly, while the short form matches in either case.
bool is_gray_name(std::string_view n) noexcept { return n == "DeviceGray" || iequals(n, "G"); }
bool is_rgb_name(std::string_view n) noexcept { return n == "DeviceRGB" || iequals(n, "RGB"); }
bool is_cmyk_name(std::string_view n) noexcept { return n == "DeviceCMYK" || iequals(n, "CMYK"); }

std::string_view family_of(std::span<const std::string_view> colorspace) noexcept {
  return colorspace.empty() ? std::string_view() : colorspace.front();
}

bool is_image_mask(const PDFStream& stream) noexcept {
  const PDFObject* im = stream.get_any({"ImageMask", "IM"});
  return im != nullptr && im->is_bool() && *im->as_bool();
}

// The second element of the stream's own colour-space array, when it has one.
const PDFObject* colorspace_operand(const PDFStream& stream) noexcept {
  const PDFObject* cs = stream.get_any({"ColorSpace", "CS"});
  const PDFArray* arr = cs != nullptr ? cs->array_ptr() : nullptr;
  return arr != nullptr && arr->size() >= 2 ? &(*arr)[1] : nullptr;
}

// Colour components per pixel. Where the count cannot be told, 4 (the most
// any common space has) keeps real images under the bound.
std::uint64_t channel_count(const PDFStream& stream, std::span<const std::string_view> colorspace) {
  constexpr std::uint64_t kUnknown = 4;
  // ISO 32000 allows at most 32 DeviceN colorants; ICC profiles at most 15.
  constexpr std::uint64_t kMaxColorants = 32;
  constexpr std::int64_t kMaxIccComponents = 15;
  const std::string_view family = family_of(colorspace);
  // With no colour space named, an image mask has one component per pixel; anything else is
  // counted as unknown.
  if (family.empty()) return is_image_mask(stream) ? 1 : kUnknown;
  // These spaces store one number per pixel. An Indexed sample is a palette index, so the
  // components of its base space do not count.
  if (is_gray_name(family) || family == "CalGray" || family == "Indexed" || iequals(family, "I") ||
      family == "Separation") {
    return 1;
  }
  if (is_rgb_name(family) || family == "CalRGB" || family == "Lab") return 3;
  if (is_cmyk_name(family)) return 4;
  if (family == "ICCBased") {
    const PDFObject* profile = colorspace_operand(stream);
    const PDFStream* s = profile != nullptr ? profile->stream_ptr() : nullptr;
    const PDFObject* n = s != nullptr ? s->get("N") : nullptr;
    // N comes from the document, so a missing, non-integer or out-of-range value falls back to
    // kUnknown rather than skewing the size bound.
    if (n != nullptr && n->is_int() && *n->as_int() >= 1 && *n->as_int() <= kMaxIccComponents) {
      return static_cast<std::uint64_t>(*n->as_int());
    }
    return kUnknown;
  }
  if (family == "DeviceN") {
    const PDFObject* names = colorspace_operand(stream);
    const PDFArray* arr = names != nullptr ? names->array_ptr() : nullptr;
    // A DeviceN space has one component per colorant name, so the length of the names array is the
    // count.
    if (arr != nullptr && !arr->empty() && arr->size() <= kMaxColorants) return arr->size();
    return kUnknown;
  }
  return kUnknown;
}

struct ImageSize {
  std::uint64_t width;
  std::uint64_t height;
};

// Both dimensions must be present and at least 1, which also makes the casts to unsigned lossless.
std::optional<ImageSize> usable_size(const ImageSrcSize& srcsize) noexcept {
  if (!srcsize.first || !srcsize.second || *srcsize.first < 1 || *srcsize.second < 1) return std::nullopt;
  return ImageSize{static_cast<std::uint64_t>(*srcsize.first), static_cast<std::uint64_t>(*srcsize.second)};
}

bool has_row_predictor(const std::vector<ImageFilter>& filters) {
  for (const ImageFilter& f : filters) {
    const PDFObject* p = f.params != nullptr ? f.params->get("Predictor") : nullptr;
    if (p == nullptr || !p->is_int()) continue;
    const std::int64_t v = *p->as_int();
    // Predictor 2 and those from 10 up count; 1 and 3 to 9 do not. One match anywhere in the chain
    // is enough.
    if (v == 2 || v >= 10) return true;
  }
  return false;
}

// Bytes of the character at `i`: one UTF-8 sequence, or a stray byte on its
// own, so that each character of a name becomes one "_".
std::size_t utf8_length(std::string_view s, std::size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(s[i]);
  // The lead byte gives the expected length: 0xE2 announces 3 bytes. Below 0xC0 it is ASCII or a
  // lone continuation byte, and from 0xF8 up it starts no sequence, so both count as 1.
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead >= 0xF8) n = 1;
  std::size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  // Counts just the continuation bytes really present: for E2 82 41 the result is 2, and the
  // letter A after it is kept in the name.
  return k;
}

// Rebuilds a standalone JBIG2 file from an embedded stream. The shared segments, if any, are put
// ahead of the image's own, the joined bytes are parsed into segments, and the writer puts those
// out as a file.
Result<Bytes> jbig2_file(const std::vector<ImageFilter>& filters, ByteView data) {
  const PDFStream* globals = nullptr;
  for (const ImageFilter& f : filters) {
    if (!document::is_jbig2_decode(f.name) || f.params == nullptr) continue;
    const PDFObject* g = f.params->get("JBIG2Globals");
    const PDFStream* s = g != nullptr ? g->stream_ptr() : nullptr;
    if (s == nullptr) continue;
    // Two sets of globals leave no single prefix to put before the image data, so the export fails
    // instead of choosing one.
    if (globals != nullptr) {
      return fail(PdfError::invalid_argument(
          "There should never be more than one JBIG2Globals associated with a JBIG2 embedded image"));
    }
    globals = s;
  }
  Bytes input;
  if (globals != nullptr) {
    // The shared segments come under the same bound as any image data.
    auto decoded = decode_stream_data_limited(globals->get_rawdata(), get_filters(*globals),
                                               limits::kMaxDecodedStreamSize);
    if (!decoded) return fail(std::move(decoded.error()));
    input = std::move(*decoded);
    while (!input.empty() && input.back() == 0x0A) input.pop_back();
  }
  // Globals come first because the image's segments may refer to them.
  input.insert(input.end(), data.begin(), data.end());
  const std::vector<Jbig2Segment> segments = Jbig2StreamReader(input).get_segments();
  Bytes file;
  Jbig2StreamWriter(file).write_file(segments);
  return file;
}

Result<std::filesystem::path> make_directory(const std::filesystem::path& outdir) {
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) return fail(PdfError::io(ec));
  // Checked separately so that a path which exists but is not a directory is reported here, not at
  // the first image.
  if (!std::filesystem::is_directory(outdir, ec)) {
    return fail(PdfError::io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return outdir;
}

}  // namespace

// Size of the unpacked samples, with each row rounded up to whole bytes. A 1-bit gray image of 10
// x 4 has 10 bits per row, so 2 bytes, and 8 in total; an 8-bit RGB one of 100 x 50 gives 300 x 50
// = 15000. No estimate is made for other bit depths or unusable dimensions.
std::optional<std::uint64_t> expected_image_size(const PDFStream& stream, const ImageSrcSize& srcsize,
                                                 std::int32_t bits, std::span<const std::string_view> colorspace) {
  const auto size = usable_size(srcsize);
  if (!size || (bits != 1 && bits != 8)) return std::nullopt;
  const std::uint64_t row_bits = sat_mul(sat_mul(size->width, channel_count(stream, colorspace)), std::uint64_t(bits));
  // Rounds up without adding 7 first, which would wrap when row_bits is saturated.
  const std::uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  return sat_mul(row_bytes, size->height);
}

Result<ImageWriter> ImageWriter::create(const std::filesystem::path& outdir) {
  auto dir = make_directory(outdir);
  if (!dir) return fail(std::move(dir.error()));
  return ImageWriter(std::move(*dir), std::nullopt);
}

Result<ImageWriter> ImageWriter::for_page(const std::filesystem::path& outdir, std::uint64_t page_index) {
  auto dir = make_directory(outdir);
  if (!dir) return fail(std::move(dir.error()));
  return ImageWriter(std::move(*dir), page_index);
}

// Characters other than ASCII letters and digits become "_", so separators and dots in a name
// cannot alter the path: "a/../b" gives "a____b". Page 3, name "Im 1", number 2 and ".jpg" give
// "page-0003-Im_1_2.jpg".
std::string ImageWriter::compose_filename(std::optional<std::uint64_t> page_prefix, std::string_view name,
                                          std::uint64_t seq, std::string_view ext) {
  std::string clean;
  clean.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      clean.push_back(c);
      ++i;
    } else {
      clean.push_back('_');
      i += utf8_length(name, i);
    }
  }
  if (clean.empty()) clean = "image";
  if (page_prefix) return fmt::format("page-{:04}-{}_{}{}", *page_prefix, clean, seq, ext);
  return fmt::format("{}_{}{}", clean, seq, ext);
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name, std::string_view ext,
                                                           ByteView bytes) {
  // Advanced before the file is created, so a failed export uses up its number too. The number
  // keeps apart images whose names are equal once cleaned, which matters because creating a file
  // truncates an existing one.
  ++seq_;
  std::string filename = compose_filename(page_prefix_, name, seq_, ext);
  auto file = detail::OutputFile::create(outdir_ / filename);
  if (!file) return fail(std::move(file.error()));
  if (auto ok = file->write(bytes); !ok) return fail(std::move(ok.error()));
  if (auto ok = file->close(); !ok) return fail(std::move(ok.error()));
  return filename;
}

Result<std::string> ImageWriter::save_bmp(const BmpSaveArgs& args) {
  ++seq_;
  std::string filename = compose_filename(page_prefix_, args.name, seq_, ".bmp");
  auto file = detail::OutputFile::create(outdir_ / filename);
  if (!file) return fail(std::move(file.error()));
  // If the writer fails, the file made above stays in the directory; its descriptor is closed when
  // `file` goes out of scope.
  if (auto ok = BmpWriter::write(*file, args); !ok) return fail(std::move(ok.error()));
  if (auto ok = file->close(); !ok) return fail(std::move(ok.error()));
  return filename;
}

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream,
                                              const ImageSrcSize& srcsize, std::int32_t bits,
                                              std::span<const std::string_view> colorspace) {
  const std::vector<ImageFilter> filters = get_filters(stream);
  // A view into `filters`, which must therefore stay alive and unchanged for the rest of the
  // function.
  const std::string_view last = filters.empty() ? std::string_view() : std::string_view(filters.back().name);
  const ByteView raw = stream.get_rawdata();
  // Looks at the whole chain, while `last` is just its final filter; a codec earlier in the chain
  // also rules out the tight bound and the BMP form.
  const bool holds_codec_data =
      std::any_of(filters.begin(), filters.end(), [](const ImageFilter& f) { return is_image_codec(f.name); });

  constexpr std::uint64_t kCap = limits::kMaxDecodedStreamSize;
  const std::optional<std::uint64_t> expected = expected_image_size(stream, srcsize, bits, colorspace);
  // Samples that would exceed the general limit are not decoded at all; the raw stream bytes are
  // saved instead, still encoded by its filters.
  if (expected && *expected > kCap && !is_image_codec(last)) return write_and_return_filename(name, ".bin", raw);
  // One byte per row more while a row predictor's tag bytes are still in.
  // Codec data is not samples: a small JPEG can hold more bytes than its
  // pixels, so it only comes under the general bound.
  std::uint64_t cap = kCap;
  if (expected && !holds_codec_data) {
    const auto size = usable_size(srcsize);
    // An 8-bit gray image of 100 x 50 is limited to 5000 bytes, or 5050 with a row predictor.
    cap = std::min(kCap, sat_add(*expected, has_row_predictor(filters) ? size->height : 0));
  }

  auto decoded = decode_stream_data_limited(raw, filters, static_cast<std::size_t>(cap));
  if (!decoded) return fail(std::move(decoded.error()));
  const Bytes& data = *decoded;

  // The codec's data is already a complete image file in these two cases, so it is saved
  // unchanged.
  if (document::is_dct_decode(last)) return write_and_return_filename(name, ".jpg", data);
  if (document::is_jpx_decode(last)) return write_and_return_filename(name, ".jp2", data);
  if (document::is_jbig2_decode(last)) {
    // Embedded JBIG2 data lacks the file framing and may depend on globals held in another stream,
    // so it has to be rebuilt.
    auto file = jbig2_file(filters, data);
    if (!file) return fail(std::move(file.error()));
    return write_and_return_filename(name, ".jb2", *file);
  }

  // A BMP only for samples that were fully decoded, in a colour space whose
  // pixels BMP can show as they are, and that cover every row of the image;
  // otherwise the decoded bytes go out as they are.
  const auto size = usable_size(srcsize);
  if (size && !holds_codec_data && (filters.empty() || is_decoded_filter(last))) {
    const std::string_view family = family_of(colorspace);
    std::int32_t file_bits = 0;
    std::int32_t bytes_per_pixel = 1;
    std::uint64_t row_len = 0;
    // A mask without a colour space is one bit per pixel, just like 1-bit gray, and takes the same
    // path.
    if (bits == 1 && (is_gray_name(family) || (family.empty() && is_image_mask(stream)))) {
      file_bits = 1;
      row_len = (size->width + 7) / 8;
    } else if (bits == 8 && is_gray_name(family)) {
      file_bits = 8;
      row_len = size->width;
    } else if (bits == 8 && is_rgb_name(family)) {
      file_bits = 24;
      bytes_per_pixel = 3;
      row_len = sat_mul(size->width, 3);
    }
    // Data longer than needed passes, and the BMP writer ignores the excess. An 8-bit gray image
    // of 10 x 4 needs 40 bytes; with 39 it goes to .bin. A saturated product is larger than the
    // data and ends there too.
    if (file_bits != 0 && sat_mul(row_len, size->height) <= data.size()) {
      return save_bmp(BmpSaveArgs{name, file_bits, *srcsize.first, *srcsize.second, bytes_per_pixel, data});
    }
  }
  return write_and_return_filename(name, ".bin", data);
}

}  // namespace quarnel::image
