// The Python PDFDocument, PDFPage and PDFStream classes, and how other
// binding files reach the core objects behind them.
//
// A PDFDocument holds the shared, read-only core document and a table of the
// Python values getobj returned, so a repeated getobj hands back the very
// same object. A PDFPage holds its core page, its 0-based index, its
// document and three values (attrs, annots, resources) converted on first
// access and then kept. A PDFStream holds a core stream, its attribute dict
// as Python sees it and the document it decodes with.
//
// The Python values these objects keep can refer back to them (a kept
// PDFObjRef names its document), so all three take part in Python's cycle
// collector: a document nobody else holds is freed, with its memory map,
// even when its own cache points back at it.
//
// The kept values are guarded by the interpreter lock alone: they are read
// and stored with it held, and a conversion that runs Python code in between
// may let another thread store first (getobj: the later store wins; page
// values: the first store wins and both callers get it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include <nanobind/nanobind.h>

#include "objects.hpp"
#include "quarnel/document/page_box.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"

namespace quarnel::py {

namespace nb = nanobind;

struct PyPDFDocument {
  std::shared_ptr<PDFDocument> inner;
  boost::unordered_flat_map<std::uint32_t, nb::object> resolved_cache;
};

struct PyPDFPage {
  std::uint32_t pageid = 0;
  std::optional<PageBox> mediabox;
  std::optional<PageBox> cropbox;
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  std::optional<std::string> label;
  std::size_t page_index = 0;
  std::shared_ptr<const PDFPage> core;
  std::shared_ptr<PDFDocument> doc;
  nb::object annots_list;     // kept values, empty until first built
  nb::object attrs_dict;
  nb::object resources_dict;
  nb::object py_doc;          // the Python PDFDocument, or empty

  static PyPDFPage from_core(std::shared_ptr<const PDFPage> page, std::size_t page_index,
                             std::shared_ptr<PDFDocument> doc, nb::handle py_doc);
};

struct PyPDFStream {
  PDFStream stream;
  nb::object attrs;  // the dict Python sees; not kept in step with stream.attrs
  nb::object doc;    // the document get_data decodes with, or empty

  // The Python stream of a core stream met while converting with `flags`
  // (its attributes converted with the same visited set and depth).
  static nb::object from_core(const PDFStream& stream, const PDFDocument& doc, VisitedRefs& visited,
                              const ToPyFlags& flags, std::size_t depth);
};

// The PDFDocument behind a Python argument, or the argument TypeError naming
// `name`. The reference stays valid while the Python object lives.
PyPDFDocument& document_arg(nb::handle obj, const char* name);
// The PDFPage behind a Python argument (core page, page_index, rotate), or
// the argument TypeError naming `name`.
PyPDFPage& page_arg(nb::handle obj, const char* name);

// Raises ValueError when `page` was not taken from `doc` (another
// PDFDocument object, even of the same file): the page's index and content
// mean nothing in another document.
void check_page_of(const PyPDFPage& page, const PyPDFDocument& doc);

// The error of a page index past the last page of a document of `count`
// pages (the pages the page tree gives, as get_pages finds them), as the
// page functions report it: "invalid argument: page index {index} is out
// of range: the document has {count} pages". Needs no interpreter lock.
PdfError page_out_of_range(std::size_t index, std::size_t count);

// A Python PDFStream instance's core stream, or null for any other object.
const PyPDFStream* as_py_stream(nb::handle obj) noexcept;

}  // namespace quarnel::py
