// PDFPageAggregator: the page device of text, page and page-with-images
// extraction. It forwards the interpreter's calls to a PDFLayoutAnalyzer and
// keeps the finished page: materialized and, when layout parameters are
// given, analysed into text lines, boxes and reading order. Marked content
// is recorded (characters and paths carry their mcid and tag).
//
// The extraction engine builds one aggregator per page on the worker's page
// arena, runs the page interpreter with it and then takes the page. The page
// it hands out owns all its data and outlives the arena's next reset. An
// end of page without an open page (or with a figure open, which the
// interpreter never causes) keeps the earlier result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/image_export_sink.hpp"
#include "quarnel/device/layout_analyzer.hpp"
#include "quarnel/device/pdf_device.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class PDFPageAggregator final : public PDFDevice {
 public:
  // `pageno` is the id of the page this device finishes (the engine passes
  // the 0-based page index plus one).
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : PDFPageAggregator(std::move(laparams), pageno, nullptr, arena) {}
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno,
                    std::shared_ptr<ImageExportSink> image_writer, PageArena& arena)
      : analyzer_(std::move(laparams), pageno, std::move(image_writer), arena.context()) {}

  void set_ctm(const Matrix& ctm) override { analyzer_.set_ctm(ctm); }
  void begin_page(std::uint32_t /*pageid*/, const Rect& mediabox, const Matrix& ctm) override {
    analyzer_.begin_page(mediabox, ctm);
  }
  void end_page(std::uint32_t pageid) override;
  void begin_figure(std::string_view name, const Rect& bbox, const Matrix& matrix) override {
    analyzer_.begin_figure(name, bbox, matrix);
  }
  void end_figure(std::string_view name) override { analyzer_.end_figure(name); }
  void paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                  std::span<const PathSegment> path) override;
  void render_image(std::string_view name, const PDFStream& stream) override { analyzer_.render_image(name, stream); }
  void render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq, const PDFColorSpace& ncs,
                     const PDFGraphicState& graphicstate) override;
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) override { analyzer_.begin_tag(tag, props); }
  void end_tag() override { analyzer_.end_tag(); }

  // The last finished page; "No result available" before any.
  Result<std::reference_wrapper<const LTPage>> get_result() const;
  // The last finished page, moved out (nothing is left behind).
  std::optional<LTPage> take_result() noexcept { return std::exchange(result_, std::nullopt); }

  PDFLayoutAnalyzer& analyzer() noexcept { return analyzer_; }
  const PDFLayoutAnalyzer& analyzer() const noexcept { return analyzer_; }

 private:
  PDFLayoutAnalyzer analyzer_;
  std::optional<LTPage> result_;
};

}  // namespace quarnel
