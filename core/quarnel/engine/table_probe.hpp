// Whether a page's table search can be skipped: the page is interpreted once
// with the edge probe, and a page that painted no line or curve segment is
// skipped unless a strategy works from text (Auto), always (Always) or never
// (Never). The interpreter's error is passed on unchanged; `xobj_trace` as
// in ExtractOptions.
#pragma once

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::engine {

Result<bool> page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching, bool xobj_trace = false);
bool uses_text_strategy(const table::TableSettings& settings) noexcept;
bool should_skip_tables(const table::TableSettings& settings, bool has_edges) noexcept;

}  // namespace quarnel::engine
