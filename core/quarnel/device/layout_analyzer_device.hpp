// LayoutAnalyzerDevice: the part of the layout page devices (PDFPageAggregator,
// PDFTableCollector) that forwards the interpreter's drawing calls to their
// PDFLayoutAnalyzer. Each device adds how it finishes a page and what it
// hands out; the analyzer records on the page arena it was built on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/image_export_sink.hpp"
#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/device/pdf_device.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class LayoutAnalyzerDevice : public PDFDevice {
 public:
  void set_ctm(const Matrix& ctm) override { analyzer_.set_ctm(ctm); }
  void begin_page(std::uint32_t /*pageid*/, const Rect& mediabox, const Matrix& ctm) override {
    analyzer_.begin_page(mediabox, ctm);
  }
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) override {
    analyzer_.begin_figure(name, bbox, matrix);
  }
  void end_figure(std::string_view name) override { analyzer_.end_figure(name); }
  void paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) override;
  void render_image(std::string_view name, const PDFStream& stream) override { analyzer_.render_image(name, stream); }
  void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState& graphicstate) override;

  PDFLayoutAnalyzer& analyzer() noexcept { return analyzer_; }
  const PDFLayoutAnalyzer& analyzer() const noexcept { return analyzer_; }

 protected:
  LayoutAnalyzerDevice(std::optional<LAParams> laparams, std::int32_t pageno,
                       std::shared_ptr<ImageExportSink> image_writer, PageArena& arena)
      : analyzer_(std::move(laparams), pageno, std::move(image_writer), arena.context()) {}

  PDFLayoutAnalyzer analyzer_;
};

}  // namespace quarnel
