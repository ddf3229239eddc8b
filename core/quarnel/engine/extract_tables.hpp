// Words and tables of the planned pages, each page on the call's pool with
// the geometry its caller supplied (one per planned page, in plan order).
// Pages are interpreted with the table collector, unrotated whatever the
// options' rotation. The table search first probes each page for painted
// edges and skips a page that cannot hold a ruled table (the settings'
// probe policy). Results come back in plan order; the first failing page in
// plan order decides the error. Never throws.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/grid.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::engine {

using PageWords = std::pair<std::size_t, std::vector<table::WordObj>>;
using PageTables = std::pair<std::size_t, std::vector<table::TableRows>>;

Result<std::vector<PageWords>> extract_words_with_geometries(const PDFDocument& doc, ExtractOptions options,
                                                             const table::TextSettings& settings,
                                                             const std::vector<table::PageGeometry>& geoms);

Result<std::vector<PageTables>> extract_tables_with_geometries(const PDFDocument& doc, ExtractOptions options,
                                                               const table::TableSettings& settings,
                                                               const std::vector<table::PageGeometry>& geoms);

}  // namespace quarnel::engine
