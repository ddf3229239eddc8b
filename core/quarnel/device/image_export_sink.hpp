// Where the page aggregator sends the images of a page when a page is
// extracted with images. The extraction engine creates one sink per page
// (for the output directory and that page) and shares it with the device;
// only the worker thread of that page calls it. The device discards both the
// file name and any error: a failed export leaves no trace and the page goes
// on, so an implementation need not be careful about partial failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarnel/error.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

class ImageExportSink {
 public:
  virtual ~ImageExportSink() = default;

  // Writes the image stream as one file and returns its file name.
  // `colorspace` holds the colour-space names of the image, in order.
  virtual Result<std::string> export_image(std::string_view name, const PDFStream& stream,
                                           const ImageSrcSize& srcsize, std::int32_t bits,
                                           std::span<const std::string_view> colorspace) = 0;

 protected:
  ImageExportSink() = default;
  ImageExportSink(const ImageExportSink&) = default;
  ImageExportSink& operator=(const ImageExportSink&) = default;
};

}  // namespace quarnel
