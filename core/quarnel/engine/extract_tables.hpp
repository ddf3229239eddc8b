// Words and tables of the planned pages on the ordered page stream, each
// page with the geometry its caller supplied (one per planned page, in plan
// order). Pages are interpreted with the table collector, unrotated whatever
// the options' rotation. The table stream first probes every page for
// painted edges and skips a page that cannot hold a ruled table (the
// settings' probe policy); a probe error is that page's error. A geometry
// count that differs from the plan fails before any thread starts. Never
// throw.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/engine/page_stream.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/grid.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::engine {

using PageWords = std::vector<table::WordObj>;
using PageTables = std::vector<table::TableRows>;

Result<Stream<PageWords>> extract_words_stream_from_doc_with_geometries(std::shared_ptr<const PDFDocument> doc,
                                                                        ExtractOptions options,
                                                                        table::TextSettings settings,
                                                                        std::vector<table::PageGeometry> geoms);

Result<Stream<PageTables>> extract_tables_stream_from_doc_with_geometries(std::shared_ptr<const PDFDocument> doc,
                                                                          ExtractOptions options,
                                                                          table::TableSettings settings,
                                                                          std::vector<table::PageGeometry> geoms);

}  // namespace quarnel::engine
