#include "quarnel/engine/page_processor.hpp"

#include <optional>
#include <utility>

#include "quarnel/interp/layout_device_interpreters.hpp"

namespace quarnel::engine {

namespace {

template <class D>
Result<void> interpret(const PDFPage& page, D& device, PDFResourceManager& rsrcmgr, std::int64_t rotation,
                       const PDFDocument& doc, bool xobj_trace) {
  // Euclidean remainder: -90 turns like 270, 360 like 0.
  const std::int64_t turn = ((rotation % 360) + 360) % 360;
  PDFPageInterpreter<D> interp(rsrcmgr, device);
  interp.set_xobj_trace(xobj_trace);
  if (turn == 0) return interp.process_page(page, &doc);
  const PDFPage rotated = PDFPage::with_extra_rotation(page, turn);
  return interp.process_page(rotated, &doc);
}

}  // namespace

Result<LTPage> process_page_aggregated(const PDFPage& page, PDFPageAggregator& device, PDFResourceManager& rsrcmgr,
                                       std::int64_t rotation, const PDFDocument& doc, bool xobj_trace) {
  if (auto ran = interpret(page, device, rsrcmgr, rotation, doc, xobj_trace); !ran) return fail(std::move(ran.error()));
  std::optional<LTPage> result = device.take_result();
  if (!result) return fail(PdfError::decode("No result available"));
  return std::move(*result);
}

Result<LTPage> own_memory(Result<LTPage> page) {
  if (!page) return page;
  // The lists of the page as laid out go back to this thread's heap at
  // once; the page may live anywhere for any time.
  return move_to_own_memory(std::move(*page));
}

}  // namespace quarnel::engine
