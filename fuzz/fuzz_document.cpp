// Opens arbitrary bytes as a document and touches everything a reader would:
// every object, the page list with boxes and labels, each page's contents.
// Must never crash, hang or grow memory without bound.
#include <cstddef>
#include <cstdint>

#include "quarnel/document/page_index.hpp"
#include "quarnel/document/page_iterator.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = PDFDocument::from_bytes(ByteView(data, size), "", 64, true);
  if (!doc) return 0;
  const PDFDocument& d = **doc;
  std::size_t n = 0;
  for (std::uint32_t id : d.get_objids()) {
    if (++n > 2000) break;
    auto obj = d.getobj_shared(id);
    if (obj && (*obj)->is_stream()) (void)d.decode_stream(*(*obj)->stream_ptr());
  }
  (void)d.page_mediaboxes();
  (void)d.collect_page_labels();
  std::size_t pages = d.page_index().len();
  for (std::size_t i = 0; i < pages && i < 200; ++i) {
    auto page = d.get_page_cached(i);
    if (page) (void)PDFPage::parse_contents((*page)->attrs, d);
  }
  auto it = PDFPage::create_pages(*doc);
  for (std::size_t i = 0; i < 200 && it.next(); ++i) {
  }
  return 0;
}
