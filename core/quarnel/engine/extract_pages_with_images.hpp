// Analysed pages of a document while the images they paint are written as
// files into a directory. Each page gets its own image writer, created for
// the directory (with its missing parents) and prefixing every file name
// with the page's 0-based index, so pages processed at once never write the
// same file. A directory that cannot be created fails that page with the
// I/O error, before the page is interpreted. Pages run as a batch; the first
// failing page in plan order is the call's error (the pages after it that
// are in progress finish, the others are not started), and files already
// written stay. Never throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/lt_item.hpp"

namespace quarnel::engine {

Result<std::vector<LTPage>> extract_pages_with_images_with_document(std::shared_ptr<const PDFDocument> doc,
                                                                    ExtractOptions options, std::string output_dir);

}  // namespace quarnel::engine
