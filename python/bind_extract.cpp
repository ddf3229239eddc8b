// The synchronous extraction functions of the module. Each converts its
// arguments, opens the document (which gives up the interpreter lock while
// it parses), releases the lock while the engine works (on its pool and on
// this thread), and takes it back to build the result or raise the error. The document (and with it any
// Python buffer it views) is dropped on the calling thread with the lock
// held.
//
// The whole-document calls (text, pages, pages with images, process_pages)
// made on the main thread run the interpreter's pending signal handlers
// while they wait (SignalInterrupt, interpreter_lock.hpp): Ctrl-C stops
// them, the pages made are dropped and KeyboardInterrupt (or what the
// host's handler raised) is raised. The calls of one page (process_page)
// are not asked: they last one page, and a page is never cut short.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "params.hpp"
#include "document.hpp"
#include "layout_objects.hpp"
#include "quarnel/engine/extract_pages.hpp"
#include "quarnel/engine/extract_pages_with_images.hpp"
#include "quarnel/engine/extract_text.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// These prefixes are handed to raise_core_error along with the engine's error. The docstrings
// further down spell the same phrases out again, because the documentation macros are joined to
// string literals by the preprocessor and compiler, which a constexpr pointer cannot be. A changed
// wording has to be changed in both places.
constexpr const char* kTextContext = "Failed to extract text";
constexpr const char* kPagesContext = "Failed to extract pages";
constexpr const char* kPageContext = "Failed to process page";
constexpr const char* kProcessPagesContext = "Failed to process pages";

// Runs the engine without the interpreter lock and returns the text as str.
nb::str run_text(const std::shared_ptr<PDFDocument>& doc, engine::ExtractOptions options) {
  // Built while the interpreter lock is still held, and outside the unlocked block, so that it
  // outlives the engine run and can be asked afterwards whether a signal handler raised.
  SignalInterrupt interrupt;
  options.interrupt = interrupt.check();
  // Declared before the inner block so the outcome survives it. The closing brace destroys
  // `unlocked`, which takes the lock back, also when the engine throws; every Python call below
  // depends on that.
  Result<std::string> text;
  {
    const Unlocked unlocked;
    text = engine::extract_text_with_document(*doc, std::move(options));
  }
  // Asked before the result is looked at: a stopped run may come back as an error, and checking
  // that first would raise an extraction failure in place of KeyboardInterrupt.
  interrupt.raise_if_interrupted();
  if (!text) raise_core_error(kTextContext, text.error());
  // The length is passed explicitly, so a NUL character inside the text does not end it. It counts
  // bytes, not characters: "é" is two bytes here and becomes a str of length 1. The null error
  // mode means strict decoding, so malformed UTF-8 raises UnicodeDecodeError instead of being
  // replaced.
  PyObject* s = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr);
  // Python's error indicator is already set at this point; nb::python_error picks it up and
  // nanobind raises that same exception in the caller.
  if (s == nullptr) throw nb::python_error();
  // PyUnicode_DecodeUTF8 returns a new reference, and steal takes it over without counting it
  // again; borrow would leak the string.
  return nb::steal<nb::str>(s);
}

// The parameters are plain handles, so any Python object gets this far and the conversion helpers
// decide what is accepted. `data` is looked at last: a call with both bad layout values and an
// unreadable document reports the layout values.
nb::str extract_text(nb::handle data, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                     nb::handle caching, nb::handle laparams) {
  // `a.page_numbers` is moved into the options below and must not be read after that, while
  // `a.password` and `a.caching` are passed on unmoved because opening the document needs them
  // again.
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  // The layout parameters are checked before the document is opened.
  auto options = build_extract_options(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                       laparams_to_core(a.laparams));
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  return run_text(doc, std::move(options));
}

// Unlike extract_text, this opens the file before the layout parameters are turned into engine
// options. Given a file that cannot be opened and layout values out of range, the caller sees the
// file's error. Arguments that convert_text_args rejects still come first.
nb::str extract_text_from_path(nb::handle path, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                               nb::handle caching, nb::handle laparams) {
  // Converted before everything else, so a bad path is reported ahead of any other bad argument.
  const std::string file = extract_str(path, "path");
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  std::shared_ptr<PDFDocument> doc = open_document_from_path(file, a.password, a.caching, true);
  auto options = build_extract_options(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                       laparams_to_core(a.laparams));
  return run_text(doc, std::move(options));
}

// The pages of the plan as a list of LTPage, laid out by the engine without
// the interpreter lock; every page is done before the lock is taken back,
// so no page is ever waited for with it.
nb::list pages_to_py(Result<std::vector<LTPage>> pages, const char* context) {
  // All or nothing: an error raises before any Python object is made, so the caller never gets a
  // partial list.
  if (!pages) raise_core_error(context, pages.error());
  nb::list out;
  // Each page is moved into its Python form, in the engine's order. A run with no pages gives an
  // empty list. If a conversion throws, unwinding releases the list built so far and the pages
  // still waiting.
  for (LTPage& page : *pages) out.append(ltpage_to_py(std::move(page)));
  return out;
}

// Shared by the extract_pages functions and process_pages, which differ only in the options they
// build and in `context`, the prefix of the error. The engine gets a plain reference to the
// document, so the caller's shared_ptr has to stay alive until this returns.
nb::list run_pages(const std::shared_ptr<PDFDocument>& doc, engine::ExtractOptions options, const char* context) {
  SignalInterrupt interrupt;
  options.interrupt = interrupt.check();
  Result<std::vector<LTPage>> pages;
  {
    const Unlocked unlocked;
    pages = engine::extract_pages_from_doc(*doc, std::move(options));
  }
  // Comes before pages_to_py so that an interrupted run spends no time building Python objects
  // that would be thrown away.
  interrupt.raise_if_interrupted();
  return pages_to_py(std::move(pages), context);
}

// The same while the workers write each page's images into `output_dir`.
nb::list run_pages_with_images(const std::shared_ptr<PDFDocument>& doc, engine::ExtractOptions options,
                               std::string output_dir) {
  SignalInterrupt interrupt;
  options.interrupt = interrupt.check();
  Result<std::vector<LTPage>> pages;
  {
    const Unlocked unlocked;
    // The shared_ptr itself is passed here, not a reference to the document as in run_pages, so
    // the engine can take a share in its ownership.
    pages = engine::extract_pages_with_images_with_document(doc, std::move(options), std::move(output_dir));
  }
  // An interrupt drops the pages held in memory; nothing here touches image files already written
  // to the directory.
  interrupt.raise_if_interrupted();
  return pages_to_py(std::move(pages), kPagesContext);
}

// Order of checks: the text arguments, the type of `rotation`, the layout parameters, and then the
// document. A wrong argument therefore costs no parsing.
nb::list extract_pages(nb::handle data, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                       nb::handle caching, nb::handle laparams, nb::handle rotation) {
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  const auto turn = extract_int<std::int64_t>(rotation, "rotation");
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), turn);
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  return run_pages(doc, std::move(options), kPagesContext);
}

// `rotation` is converted before the file is opened, but the options are built after it, in the
// same order as extract_text_from_path.
nb::list extract_pages_from_path(nb::handle path, nb::handle password, nb::handle page_numbers, nb::handle maxpages,
                                 nb::handle caching, nb::handle laparams, nb::handle rotation) {
  const std::string file = extract_str(path, "path");
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  const auto turn = extract_int<std::int64_t>(rotation, "rotation");
  std::shared_ptr<PDFDocument> doc = open_document_from_path(file, a.password, a.caching, true);
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), turn);
  return run_pages(doc, std::move(options), kPagesContext);
}

nb::list extract_pages_with_images(nb::handle data, nb::handle output_dir, nb::handle password,
                                   nb::handle page_numbers, nb::handle maxpages, nb::handle caching,
                                   nb::handle laparams, nb::handle rotation) {
  // Not const, unlike `file` in the path versions, because it is moved into the engine call at the
  // end.
  std::string dir = extract_str(output_dir, "output_dir");
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  const auto turn = extract_int<std::int64_t>(rotation, "rotation");
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), turn);
  std::shared_ptr<PDFDocument> doc = open_document_from_input(data, a.password, a.caching, true);
  return run_pages_with_images(doc, std::move(options), std::move(dir));
}

// Both strings are converted first, `path` before `output_dir`, so with two bad values the error
// is about `path`.
nb::list extract_pages_with_images_from_path(nb::handle path, nb::handle output_dir, nb::handle password,
                                             nb::handle page_numbers, nb::handle maxpages, nb::handle caching,
                                             nb::handle laparams, nb::handle rotation) {
  const std::string file = extract_str(path, "path");
  std::string dir = extract_str(output_dir, "output_dir");
  TextArgs a = convert_text_args(password, page_numbers, maxpages, caching, laparams);
  const auto turn = extract_int<std::int64_t>(rotation, "rotation");
  std::shared_ptr<PDFDocument> doc = open_document_from_path(file, a.password, a.caching, true);
  auto options = build_extract_options_with_rotation(a.password, std::move(a.page_numbers), a.maxpages, a.caching,
                                                     laparams_to_core(a.laparams), turn);
  return run_pages_with_images(doc, std::move(options), std::move(dir));
}

// One page of an opened document, by the page object's index: laid out
// only when layout parameters are given. The page must be one of `doc`.
nb::object process_page(nb::handle doc, nb::handle page, nb::handle laparams, nb::handle rotation) {
  const PyPDFDocument& d = document_arg(doc, "doc");
  const PyPDFPage& p = page_arg(page, "page");
  // Only the index is taken from the page object below, so this check is what ties it to `doc`.
  // Without it, a page with index 2 from another document would quietly return the page at index 2
  // of this one.
  check_page_of(p, d);
  // None becomes an empty optional, which here means no layout analysis. process_pages makes the
  // same conversion, but there the engine falls back to the default parameters.
  std::optional<LAParams> params = laparams_to_core(laparams_from_arg(laparams, "laparams"));
  const auto turn = extract_int<std::int64_t>(rotation, "rotation");
  // Everything the engine needs is copied out of the Python objects while the lock is held, so the
  // unlocked block touches none of them. `d.inner` keeps its own reference, so giving this one
  // away does not destroy the document without the lock.
  std::shared_ptr<const PDFDocument> core = d.inner;
  const std::size_t index = p.page_index;
  const bool xobj_trace = engine::xobj_trace_from_environment();
  // The optional lets the result be constructed inside the block yet read after it. It is filled
  // exactly once, and an exception from the engine leaves the function before it is dereferenced.
  std::optional<Result<LTPage>> laid_out;
  {
    const Unlocked unlocked;
    laid_out.emplace(engine::process_single_page(std::move(core), index, std::move(params), turn, xobj_trace));
  }
  // The first `*` reaches the Result, which tests false on failure; the second, in the return
  // below, reaches the page inside it.
  if (!*laid_out) raise_core_error(kPageContext, laid_out->error());
  return ltpage_to_py(std::move(**laid_out));
}

// Every page of an opened document, laid out (with the default parameters
// when none are given), font caching on, unrotated.
nb::list process_pages(nb::handle doc, nb::handle laparams) {
  const PyPDFDocument& d = document_arg(doc, "doc");
  // Filled in by hand, since there is no password or page selection to convert: the document is
  // already open. Fields not set here, such as the page selection and the rotation, keep the
  // defaults of ExtractOptions.
  engine::ExtractOptions options;
  options.laparams = laparams_to_core(laparams_from_arg(laparams, "laparams"));
  options.caching = true;
  options.xobj_trace = engine::xobj_trace_from_environment();
  return run_pages(d.inner, std::move(options), kProcessPagesContext);
}

}  // namespace

// The annotations bind to the C++ parameters by position. Each carries `.none()` because nanobind
// would otherwise refuse None itself, before the function's own conversion could handle or report
// it. nb::sig only sets the signature shown to users, so a changed default has to be edited both
// there and in the annotation.
void register_extraction_functions(nb::module_& m) {
  m.def("extract_text", &extract_text, "data"_a.none(), "password"_a.none() = "", "page_numbers"_a.none() = nb::none(),
        "maxpages"_a.none() = 0, "caching"_a.none() = true, "laparams"_a.none() = nb::none(),
        nb::sig("def extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)"),
        "Extract text from PDF bytes.\n\n"
        "Args:\n" QUARNEL_DOC_DATA QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS "\n"
        QUARNEL_DOC_RETURNS_TEXT
        "Raises:\n" QUARNEL_DOC_RAISES_ARGUMENTS QUARNEL_DOC_RAISES_PAGE("Failed to extract text")
        QUARNEL_DOC_RAISES_INTERRUPT);
  // The argument list differs from extract_text only in its first entry, and the defaults are kept
  // equal, so a caller can switch between bytes and a path without other changes.
  m.def("extract_text_from_path", &extract_text_from_path, "path"_a.none(), "password"_a.none() = "",
        "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0, "caching"_a.none() = true,
        "laparams"_a.none() = nb::none(),
        nb::sig("def extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
                "laparams=None)"),
        "Extract text from a PDF file path using memory-mapped I/O.\n\n"
        "Args:\n" QUARNEL_DOC_PATH QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS "\n"
        QUARNEL_DOC_RETURNS_TEXT
        "Raises:\n" QUARNEL_DOC_RAISES_PATH_ARGUMENTS QUARNEL_DOC_RAISES_PATH
        QUARNEL_DOC_RAISES_PAGE("Failed to extract text") QUARNEL_DOC_RAISES_INTERRUPT);
  // `rotation` comes last, after the arguments shared with extract_text, so positional calls mean
  // the same in both functions up to `laparams`.
  m.def("extract_pages", &extract_pages, "data"_a.none(), "password"_a.none() = "",
        "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0, "caching"_a.none() = true,
        "laparams"_a.none() = nb::none(), "rotation"_a.none() = 0,
        nb::sig("def extract_pages(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None, "
                "rotation=0)"),
        "Extract pages (layout) from PDF bytes.\n\n"
        "Args:\n" QUARNEL_DOC_DATA QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS QUARNEL_DOC_ROTATION "\n"
        QUARNEL_DOC_RETURNS_PAGES
        "Raises:\n" QUARNEL_DOC_RAISES_ARGUMENTS QUARNEL_DOC_RAISES_PAGE("Failed to extract pages")
        QUARNEL_DOC_RAISES_INTERRUPT);
  m.def("extract_pages_from_path", &extract_pages_from_path, "path"_a.none(), "password"_a.none() = "",
        "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0, "caching"_a.none() = true,
        "laparams"_a.none() = nb::none(), "rotation"_a.none() = 0,
        nb::sig("def extract_pages_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
                "laparams=None, rotation=0)"),
        "Extract pages (layout) from a PDF file path using memory-mapped I/O.\n\n"
        "Args:\n" QUARNEL_DOC_PATH QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS QUARNEL_DOC_ROTATION "\n"
        QUARNEL_DOC_RETURNS_PAGES
        "Raises:\n" QUARNEL_DOC_RAISES_PATH_ARGUMENTS QUARNEL_DOC_RAISES_PATH
        QUARNEL_DOC_RAISES_PAGE("Failed to extract pages") QUARNEL_DOC_RAISES_INTERRUPT);
  // `output_dir` has no default, so it stands directly after `data`, ahead of the optional
  // arguments.
  m.def("extract_pages_with_images", &extract_pages_with_images, "data"_a.none(), "output_dir"_a.none(),
        "password"_a.none() = "", "page_numbers"_a.none() = nb::none(), "maxpages"_a.none() = 0,
        "caching"_a.none() = true, "laparams"_a.none() = nb::none(), "rotation"_a.none() = 0,
        nb::sig("def extract_pages_with_images(data, output_dir, password=\"\", page_numbers=None, maxpages=0, "
                "caching=True, laparams=None, rotation=0)"),
        "Extract pages (layout) from PDF bytes while exporting images.\n\n"
        "Args:\n" QUARNEL_DOC_DATA QUARNEL_DOC_OUTPUT_DIR QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS
        QUARNEL_DOC_ROTATION "\n"
        QUARNEL_DOC_RETURNS_PAGES
        "Raises:\n" QUARNEL_DOC_RAISES_ARGUMENTS QUARNEL_DOC_RAISES_PAGE("Failed to extract pages")
        QUARNEL_DOC_RAISES_IMAGES QUARNEL_DOC_RAISES_INTERRUPT);
  // All parameters have the same handle type, so swapping two names here, say `path` and
  // `output_dir`, would still compile and would send each value to the wrong parameter.
  m.def("extract_pages_with_images_from_path", &extract_pages_with_images_from_path, "path"_a.none(),
        "output_dir"_a.none(), "password"_a.none() = "", "page_numbers"_a.none() = nb::none(),
        "maxpages"_a.none() = 0, "caching"_a.none() = true, "laparams"_a.none() = nb::none(),
        "rotation"_a.none() = 0,
        nb::sig("def extract_pages_with_images_from_path(path, output_dir, password=\"\", page_numbers=None, "
                "maxpages=0, caching=True, laparams=None, rotation=0)"),
        "Extract pages (layout) from a PDF file path while exporting images.\n\n"
        "Args:\n" QUARNEL_DOC_PATH QUARNEL_DOC_OUTPUT_DIR QUARNEL_DOC_SELECTION QUARNEL_DOC_LAPARAMS_DEFAULTS
        QUARNEL_DOC_ROTATION "\n"
        QUARNEL_DOC_RETURNS_PAGES
        "Raises:\n" QUARNEL_DOC_RAISES_PATH_ARGUMENTS QUARNEL_DOC_RAISES_PATH
        QUARNEL_DOC_RAISES_PAGE("Failed to extract pages") QUARNEL_DOC_RAISES_IMAGES QUARNEL_DOC_RAISES_INTERRUPT);
  // The text for `laparams` is written out instead of using the shared macro, because None has a
  // different meaning here. The shared interrupt paragraph is left out too, since this call runs
  // without a SignalInterrupt.
  m.def("process_page", &process_page, "doc"_a.none(), "page"_a.none(), "laparams"_a.none() = nb::none(),
        "rotation"_a.none() = 0, nb::sig("def process_page(doc, page, laparams=None, rotation=0)"),
        "Process a PDF page and return its layout.\n\n"
        "Args:\n"
        "    doc (PDFDocument): the document the page belongs to.\n"
        "    page (PDFPage): the page, taken from doc (doc.get_page(i), doc.get_pages()).\n"
        "    laparams (LAParams or None, default None): the layout analysis parameters; None: no\n"
        "        layout analysis (the page holds its characters and graphics ungrouped).\n"
        QUARNEL_DOC_ROTATION "\n"
        "Returns:\n"
        "    LTPage: the page's layout objects; pageid is the page's 1-based number.\n\n"
        "Raises:\n"
        "    TypeError: doc or page of the wrong kind, or another argument of the wrong kind.\n"
        "    ValueError: a page taken from another PDFDocument (\"page is not a page of doc\"),\n"
        "        laparams values out of range.\n"
        QUARNEL_DOC_RAISES_PAGE("Failed to process page") "\n"
        "Ctrl-C does not stop the call (a page is never cut short): KeyboardInterrupt comes\n"
        "once it has returned.");
  // Takes no page selection, caching or rotation argument: process_pages fixes these itself, and
  // the docstring states the fixed values.
  m.def("process_pages", &process_pages, "doc"_a.none(), "laparams"_a.none() = nb::none(),
        nb::sig("def process_pages(doc, laparams=None)"),
        "Process all PDF pages and return their layouts.\n\n"
        "Every page of doc, laid out, fonts cached, unrotated.\n\n"
        "Args:\n"
        "    doc (PDFDocument): the document.\n" QUARNEL_DOC_LAPARAMS_DEFAULTS "\n"
        QUARNEL_DOC_RETURNS_PAGES
        "Raises:\n"
        "    TypeError: doc or laparams of the wrong kind.\n"
        "    ValueError: laparams values out of range.\n"
        QUARNEL_DOC_RAISES_PAGE("Failed to process pages") QUARNEL_DOC_RAISES_INTERRUPT);
}

}  // namespace quarnel::py
