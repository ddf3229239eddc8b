// Helpers shared by the document tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/files.hpp"
#include "quarnel/document/page_index.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel::testing {

inline ByteView bv(const std::string& s) { return as_bytes(s); }

inline Result<std::shared_ptr<PDFDocument>> open_pdf(const std::string& pdf, bool fallback = true,
                                                     std::size_t cache = 1024) {
  return PDFDocument::new_with_cache_and_fallback(Bytes(pdf.begin(), pdf.end()), "", cache, fallback);
}

// Opens or fails the test.
inline std::shared_ptr<PDFDocument> must_open(const std::string& pdf, bool fallback = true, std::size_t cache = 1024) {
  auto r = open_pdf(pdf, fallback, cache);
  if (!r) {
    ADD_FAILURE() << "open failed: " << r.error().message();
    return nullptr;
  }
  return *r;
}

// A minimal valid document followed by `tail`; `tail_at` receives the offset
// where the tail starts. The file's startxref still points at the original
// table, so the document opens normally and tests can read the tail by offset.
inline std::string with_tail(const std::string& tail, std::size_t* tail_at) {
  PdfBuilder b;
  b.add_page();
  std::string pdf = b.build();
  std::size_t xref = b.startxrefs().back();
  *tail_at = pdf.size();
  pdf += tail;
  pdf += "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string bytes_str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace quarnel::testing

namespace quarnel::testing {

// A classic file holding exactly these objects, with object `root` as the
// catalog.
inline std::string pdf_of(const std::map<std::uint32_t, std::string>& objects, std::uint32_t root = 1) {
  PdfBuilder b;
  for (const auto& [id, body] : objects) b.set(id, body);
  b.set_root(root);
  return b.build();
}

inline std::shared_ptr<PDFDocument> doc_of(const std::map<std::uint32_t, std::string>& objects,
                                           std::uint32_t root = 1) {
  return must_open(pdf_of(objects, root));
}

}  // namespace quarnel::testing
