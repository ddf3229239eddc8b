// Whole-document plain text: every planned page is laid out on the call's
// thread pool, then the pages are written in plan order through the text
// converter into one buffer: each page's text followed by a form feed. The
// first failing page in plan order decides the error; no partial text is
// returned. Never throws.
#pragma once

#include <string>

#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/options.hpp"
#include "quarnel/error.hpp"

namespace quarnel::engine {

Result<std::string> extract_text_with_document(const PDFDocument& doc, ExtractOptions options);

}  // namespace quarnel::engine
