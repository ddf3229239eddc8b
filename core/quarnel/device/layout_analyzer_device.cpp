/*
 * Turns painted paths into operator-letter records and passes them, like shown text, to the
 * analyzer, which records the resulting items on its page arena.
 */
#include "quarnel/device/layout_analyzer_device.hpp"

#include <vector>

#include "quarnel/device/path_ops.hpp"
#include "quarnel/device/text_render.hpp"

namespace quarnel {

void LayoutAnalyzerDevice::paint_path(const PDFGraphicState& graphicstate, bool stroke, bool fill, bool evenodd,
                                      std::span<const PathSegment> path) {
  std::vector<PathOp>& ops = analyzer_.path_scratch();
  device::detail::path_segments_to_path_ops(path, ops);
  analyzer_.paint_path(graphicstate, stroke, fill, evenodd, ops);
}

void LayoutAnalyzerDevice::render_string(PDFTextState& textstate, std::span<const PDFTextSeqItem> seq,
                                         const PDFColorSpace& /*ncs*/, const PDFGraphicState& graphicstate) {
  // The separate colour space is ignored because glyph colours and their space names come from the
  // graphics state.
  device::detail::render_text_sequence(analyzer_, textstate, seq, graphicstate);
}

}  // namespace quarnel
