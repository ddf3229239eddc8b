// Saves the image streams a page paints as files in an output directory, one
// file per call, and returns each file's name. The format follows the
// stream's last filter and its image attributes: JPEG (".jpg") and JPEG 2000
// (".jp2") data as stored, JBIG2 data rebuilt as a standalone ".jb2" file,
// decoded bilevel, 8-bit gray and 8-bit RGB images as ".bmp", anything else
// as ".bin" holding the decoded bytes.
//
// Stream data is decoded under a bound derived from the image's size (never
// more than limits::kMaxDecodedStreamSize), so a hostile stream cannot make
// the export allocate without bound; an image whose expected size alone
// passes the bound is copied raw. File names are built from [A-Za-z0-9_],
// a decimal sequence number and a fixed extension, so nothing taken from
// the file or the caller can name a path outside the output directory.
//
// A writer is used by one thread at a time. Each call that starts writing a
// file takes the next sequence number, also when the write then fails; a
// call that fails before writing (a decoding error) writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarnel/device/image_export_sink.hpp"
#include "quarnel/error.hpp"
#include "quarnel/image/bmp_writer.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/model/objects.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::image {

class ImageWriter final : public ImageExportSink {
 public:
  // A writer without a page prefix, after creating the directory and its
  // missing parents (an existing directory is fine); PdfError::Io otherwise.
  static Result<ImageWriter> create(const std::filesystem::path& outdir);
  // The same, with every file name prefixed by the 0-based page index.
  static Result<ImageWriter> for_page(const std::filesystem::path& outdir, std::uint64_t page_index);

  // Writes one image stream and returns the file name (without directory).
  Result<std::string> export_image(std::string_view name, const PDFStream& stream, const ImageSrcSize& srcsize,
                                   std::int32_t bits, std::span<const std::string_view> colorspace) override;

  // "{name}_{seq}{ext}", or "page-{prefix:04}-{name}_{seq}{ext}", with every
  // character of `name` other than an ASCII letter or digit replaced by "_"
  // (an empty name becomes "image").
  static std::string compose_filename(std::optional<std::uint64_t> page_prefix, std::string_view name,
                                      std::uint64_t seq, std::string_view ext);

  // Takes the next sequence number and writes `bytes` as one file.
  Result<std::string> write_and_return_filename(std::string_view name, std::string_view ext, ByteView bytes);
  // Takes the next sequence number and writes a BMP file.
  Result<std::string> save_bmp(const BmpSaveArgs& args);

  const std::filesystem::path& outdir() const noexcept { return outdir_; }
  std::uint64_t seq() const noexcept { return seq_; }
  std::optional<std::uint64_t> page_prefix() const noexcept { return page_prefix_; }

 private:
  ImageWriter(std::filesystem::path outdir, std::optional<std::uint64_t> page_prefix)
      : outdir_(std::move(outdir)), page_prefix_(page_prefix) {}

  std::filesystem::path outdir_;
  std::uint64_t seq_ = 0;
  std::optional<std::uint64_t> page_prefix_;
};

// Bytes an image of this size, depth and colour space decodes to, when the
// depth is 1 or 8 and the size is known: rows of ceil(width x channels x
// bits / 8) bytes. The channel count follows the colour-space family (the
// first name): 1 for gray, indexed and separation spaces and image masks, 3
// for RGB, calibrated RGB and Lab, 4 for CMYK, an ICCBased stream's N, a
// DeviceN space's number of colorants, and 4 for anything it cannot tell.
// Products saturate instead of overflowing.
std::optional<std::uint64_t> expected_image_size(const PDFStream& stream, const ImageSrcSize& srcsize,
                                                 std::int32_t bits, std::span<const std::string_view> colorspace);

}  // namespace quarnel::image
