// Analysed pages of a document on the ordered page stream: the pages entry
// point, and the single-page job behind the Python process_page. Both share
// the document with the stream's workers; the caller keeps nothing else
// alive. Never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_stream.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/lt_item.hpp"
#include "quarnel/layout/params.hpp"

namespace quarnel::engine {

// The page id a device gives the page at a 0-based index: index + 1, held
// at the largest 32-bit value (no real file has that many pages).
inline std::int32_t page_id_for_index(std::size_t index) noexcept {
  return index < 0x7fffffffU ? static_cast<std::int32_t>(index + 1) : 0x7fffffff;
}

// Every planned page laid out with the options' layout parameters (the
// defaults when absent), rotation and caching, in plan order.
Result<Stream<LTPage>> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc, ExtractOptions options);

// The pages of a stream in plan order, or the first error in plan order
// (the stream, and with it the work still running, is dropped then).
Result<std::vector<LTPage>> drain_pages(Stream<LTPage> stream);

// One page, by its 0-based index in `doc`: laid out with `laparams` when
// given, left unanalysed (raw characters, graphics and figures) when not;
// font caching always on. An index `doc` does not have is the decode error
// "page index out of range".
Result<LTPage> process_single_page(std::shared_ptr<const PDFDocument> doc, std::size_t index,
                                   std::optional<LAParams> laparams, std::int64_t rotation);

}  // namespace quarnel::engine
