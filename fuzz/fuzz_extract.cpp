// Whole-document text extraction of arbitrary bytes: opening, every page
// through the layout device and the analysis (also with boxes_flow off and
// with vertical detection on), and the text converter. Must never crash,
// hang or grow memory without bound.
#include <cstddef>
#include <cstdint>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_text.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = PDFDocument::from_bytes(ByteView(data, size), "", 64, true);
  if (!doc) return 0;
  engine::ExtractOptions options;
  options.maxpages = 20;
  (void)engine::extract_text_with_document(**doc, options);
  LAParams other;
  other.boxes_flow = std::nullopt;
  other.detect_vertical = true;
  options.laparams = other;
  (void)engine::extract_text_with_document(**doc, options);
  return 0;
}
