// The synchronous extraction functions of the module. Each converts its
// arguments, opens the document with the interpreter lock held, releases the
// lock while the engine works on its threads, and takes it back to build the
// result or raise the error. The document (and with it any Python buffer it
// views) is dropped on the calling thread with the lock held.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "params.hpp"
#include "quarnel/engine/extract_text.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

constexpr const char* kTextContext = "Failed to extract text";

// The arguments shared by the text functions, converted in signature order.
struct TextArgs {
  std::string password;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;
  bool caching = true;
  std::optional<PyLAParams> laparams;
};

TextArgs convert_text_args(nb::handle password, nb::handle page_numbers, nb::handle maxpages, nb::handle caching,
                           nb::handle laparams) {
  TextArgs a;
  a.password = extract_str(password, "password");
  if (!page_numbers.is_none()) {
    const auto v = extract_int_sequence<std::uint64_t>(page_numbers, "page_numbers");
    a.page_numbers.emplace(v.begin(), v.end());
  }
  a.maxpages = static_cast<std::size_t>(extract_int<std::uint64_t>(maxpages, "maxpages"));
  a.caching = extract_bool(caching, "caching");
  a.laparams = laparams_from_arg(laparams, "laparams");
  return a;
}

// Runs the engine without the interpreter lock and returns the text as str.
nb::str run_text(const std::shared_ptr<PDFDocument>& doc, engine::ExtractOptions options) {
  Result<std::string> text;
  {
    nb::gil_scoped_release unlocked;
    text = engine::extract_text_with_document(*doc, std::move(options));
  }
  if (!text) raise_core_error(kTextContext, text.error());
  PyObject* s = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr);
  if (s == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(s);
}

nb::str extract_text(nb::handle data, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                     nb::handle caching, nb::handle laparams) {
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  // The layout parameters are checked before the document is opened.
  auto options = build_extract_options(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                       laparams_to_core(a.laparams));
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  return run_text(doc, std::move(options));
}

nb::str extract_text_from_path(nb::handle path, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                               nb::handle caching, nb::handle laparams) {
  const std::string file = extract_str(path, "path");
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  std::shared_ptr<PDFDocument> doc = open_document_from_path(file, a.password, a.caching, true);
  auto options = build_extract_options(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                       laparams_to_core(a.laparams));
  return run_text(doc, std::move(options));
}

}  // namespace

void register_extraction_functions(nb::module_& m) {
  m.def("extract_text", &extract_text, "data"_a.none(), "password"_a.none() = "", "page_numbers"_a.none() = nb::none(),
        "maxpages"_a.none() = 0, "caching"_a.none() = true, "laparams"_a.none() = nb::none(),
        nb::sig("def extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)"),
        "Extract text from PDF bytes.");
  m.def("extract_text_from_path", &extract_text_from_path, "path"_a.none(), "password"_a.none() = "",
        "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0, "caching"_a.none() = true,
        "laparams"_a.none() = nb::none(),
        nb::sig("def extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
                "laparams=None)"),
        "Extract text from a PDF file path using memory-mapped I/O.");
}

}  // namespace quarnel::py
