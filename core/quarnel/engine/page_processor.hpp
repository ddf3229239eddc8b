// The page processor: runs one page through a fresh content-stream
// interpreter with the caller's page device and hands back the device's
// product. An unrotated page is interpreted in place; only a page that gets
// an extra rotation is copied. Errors are those of fetching and decoding
// the page's contents; a device that stored no product is a decode error.
#pragma once

#include <cstdint>

#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/error.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/lt_item.hpp"

namespace quarnel::engine {

// Interprets `page` (turned by `rotation` more degrees, any sign) with the
// aggregator and returns the finished page; `xobj_trace` as in
// ExtractOptions.
Result<LTPage> process_page_aggregated(const PDFPage& page, PDFPageAggregator& device, PDFResourceManager& rsrcmgr,
                                       std::int64_t rotation, const PDFDocument& doc, bool xobj_trace);

// A finished page that goes to a caller, moved to memory of its own
// (move_to_own_memory); an error passes through.
Result<LTPage> own_memory(Result<LTPage> page);

}  // namespace quarnel::engine
