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

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/device/image_export_sink.hpp"
#include "quarnel/device/layout_analyzer_device.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel {

class PDFPageAggregator final : public LayoutAnalyzerDevice {
 public:
  // `pageno` is the id of the page this device finishes (the engine passes
  // the 0-based page index plus one).
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno, PageArena& arena)
      : PDFPageAggregator(std::move(laparams), pageno, nullptr, arena) {}
  PDFPageAggregator(std::optional<LAParams> laparams, std::int32_t pageno,
                    std::shared_ptr<ImageExportSink> image_writer, PageArena& arena)
      : LayoutAnalyzerDevice(std::move(laparams), pageno, std::move(image_writer), arena) {}

  void end_page(std::uint32_t pageid) override;
  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) override { analyzer_.begin_tag(tag, props); }
  void end_tag() override { analyzer_.end_tag(); }

  // The last finished page; "No result available" before any.
  Result<std::reference_wrapper<const LTPage>> get_result() const;
  // The last finished page, moved out (nothing is left behind).
  std::optional<LTPage> take_result() noexcept { return std::exchange(result_, std::nullopt); }

 private:
  std::optional<LTPage> result_;
};

}  // namespace quarnel
