#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/device/text_render.hpp"

namespace quarnel {

void PDFPageAggregator::end_page(std::uint32_t /*pageid*/) {
  auto page = analyzer_.end_page();
  // No page (none open, or a figure left open) keeps the earlier result.
  if (page && *page) result_ = std::move(**page);
}

void PDFPageAggregator::paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathSegment> path) {
  std::vector<PathOp>& ops = analyzer_.path_scratch();
  helpers::path_segments_to_path_ops(path, ops);
  analyzer_.paint_path(graphicstate, stroke, fill, evenodd, ops);
}

void PDFPageAggregator::render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq,
                                      const PDFColorSpace& /*ncs*/, const PDFGraphicState& graphicstate) {
  helpers::render_text_sequence(analyzer_, textstate, seq, graphicstate);
}

Result<std::reference_wrapper<const LTPage>> PDFPageAggregator::get_result() const {
  if (!result_) return fail(PdfError::invalid_argument("No result available"));
  return std::cref(*result_);
}

}  // namespace quarnel
