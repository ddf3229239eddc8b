// Analysed pages of a document: all at once (the pages entry point), on the
// ordered page stream (page by page, as the asynchronous stream hands them
// out), and the single-page job behind the Python process_page. The streams
// share the document with the pool's tasks; the caller keeps nothing else
// alive. Never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/batch_runner.hpp"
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

// Every planned page laid out as by extract_pages_stream_from_doc, all at
// once: the pages in plan order, or the error of the first page in plan
// order that fails (the pages after it are not laid out). Run as a batch
// (batch_runner.hpp), whose claim order keeps the pages worked on at once
// apart: on the corpus's largest document the first call takes about 10%
// less time than draining the stream, which must claim pages in plan order
// to hand them out in it.
Result<std::vector<LTPage>> extract_pages_from_doc(const PDFDocument& doc, ExtractOptions options);

// The pages of a stream in plan order, or the first error in plan order
// (the stream, and with it the work still running, is dropped then).
Result<std::vector<LTPage>> drain_pages(Stream<LTPage> stream);

// One page, by its 0-based index in `doc`: laid out with `laparams` when
// given, left unanalysed (raw characters, graphics and figures) when not;
// font caching always on; `xobj_trace` as in ExtractOptions. An index `doc`
// does not have is the decode error "page index out of range".
Result<LTPage> process_single_page(std::shared_ptr<const PDFDocument> doc, std::size_t index,
                                   std::optional<LAParams> laparams, std::int64_t rotation, bool xobj_trace = false);

}  // namespace quarnel::engine
