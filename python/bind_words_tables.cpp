// The word and table functions: the words or the tables of one page of an
// opened PDFDocument with a caller-supplied page geometry, computed on the
// engine's threads with the interpreter lock released; and the tables of
// page objects given as lists of dictionaries, found on the calling thread
// with the lock held. Settings and geometry are parsed, and results built,
// with the lock held.
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "document.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "params.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/engine/extract_tables.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "table_compat.hpp"
#include "table_params.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// PyFloat_FromDouble returns a new reference, so steal takes it over without raising the count; a
// borrowing wrapper would leak one float per coordinate.
nb::object float_obj(double v) { return nb::steal(PyFloat_FromDouble(v)); }

// Decodes by length, not up to a terminator, so a NUL inside the text is kept. Malformed UTF-8
// becomes U+FFFD through "replace" instead of failing the call for one bad character. What can
// still go wrong, such as running out of memory, leaves a Python error set, which the throw passes
// on.
nb::str str_obj(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(o);
}

// The keys of a word dictionary, in their order, interned once per call.
struct WordKeys {
  // Built as Python strings once for a whole page, so that each word's dictionary shares the same
  // key objects instead of creating ten new ones.
  nb::str text{"text"}, x0{"x0"}, x1{"x1"}, top{"top"}, doctop{"doctop"}, bottom{"bottom"}, upright{"upright"},
      height{"height"}, width{"width"}, direction{"direction"};
};

// Gives one dictionary per word in the order of the input, which is the order the caller sees. It
// creates Python objects throughout, so the interpreter lock must be held, and the words must
// already be complete native values.
nb::list words_to_py(const std::vector<table::WordObj>& words) {
  const WordKeys k;
  nb::str dirs[4];
  // The four direction names are made up front, indexed by the enum's numeric value. The loop
  // below then only adds a reference for each word.
  for (std::size_t i = 0; i < 4; ++i) dirs[i] = str_obj(table::text_dir_name(static_cast<table::TextDir>(i)));
  nb::list out;
  for (const table::WordObj& w : words) {
    nb::dict d;
    d[k.text] = str_obj(w.text);
    d[k.x0] = float_obj(w.x0);
    d[k.x1] = float_obj(w.x1);
    d[k.top] = float_obj(w.top);
    d[k.doctop] = float_obj(w.doctop);
    d[k.bottom] = float_obj(w.bottom);
    d[k.upright] = nb::bool_(w.upright);
    d[k.height] = float_obj(w.height);
    d[k.width] = float_obj(w.width);
    // The mask keeps the index within the four entries of dirs whatever number the enum holds: 0
    // to 3 stay as they are, and 5 would become 1.
    d[k.direction] = dirs[static_cast<std::size_t>(w.direction) & 3];
    out.append(d);
  }
  return out;
}

// Builds three nested levels, tables holding rows holding cells, each in input order. An empty
// vector at any level gives an empty list, so a page without tables comes back as [] and not None.
// The lock must be held.
nb::list tables_to_py(const std::vector<table::TableRows>& tables) {
  nb::list out;
  for (const table::TableRows& t : tables) {
    nb::list rows;
    for (const auto& row : t) {
      nb::list cells;
      // A cell without a value becomes None, while a cell whose text is empty becomes an empty
      // str, so callers can tell the two apart. The explicit nb::object gives both arms of the
      // conditional one type.
      for (const auto& cell : row) cells.append(cell ? nb::object(str_obj(*cell)) : nb::none());
      rows.append(cells);
    }
    out.append(rows);
  }
  return out;
}

// Native forms of the arguments that both page functions take. The shared pointer gives the call
// its own share of the document, so it stays alive while the lock is released, even if other
// Python code drops its last reference meanwhile.
struct DocArgs {
  std::shared_ptr<PDFDocument> doc;
  std::size_t page_index = 0;
  std::optional<PyLAParams> laparams;
  bool caching = true;
};

// Reads Python objects and may raise, so it has to run before the lock is released. The arguments
// are checked in the order doc, page_index, laparams, caching; with several bad ones, the first in
// that order decides which error the caller gets.
DocArgs convert_doc_args(nb::handle doc, nb::handle page_index, nb::handle laparams, nb::handle caching) {
  DocArgs a;
  a.doc = document_arg(doc, "doc").inner;
  a.page_index = static_cast<std::size_t>(extract_page_index(page_index, "page_index"));
  a.laparams = laparams_from_arg(laparams, "laparams");
  a.caching = extract_bool(caching, "caching");
  return a;
}

// The error of a page past the last, found before the engine plans the
// page (its plan of no page would report only a count mismatch). Builds the
// page list on first use: call without the interpreter lock.
std::optional<PdfError> out_of_range(const PDFDocument& doc, std::size_t index) {
  const std::size_t count = doc.page_index().len();
  // Indices start at 0, so the count itself is already too large: with 2 pages, 0 and 1 pass,
  // while 2 and 3 give the error. A document with no pages refuses every index.
  if (index < count) return std::nullopt;
  return page_out_of_range(index, count);
}

// Works in three stages: Python arguments are turned into native values, the engine runs without
// the lock, and the result is turned into Python objects once the lock is back. Failures in the
// middle stage travel as Result values, because a Python exception may not be created while the
// lock is released.
nb::list extract_words_for_page_indexed(nb::handle doc, nb::handle page_index, nb::handle geometry,
                                        nb::handle text_settings, nb::handle laparams, nb::handle caching) {
  // The document arguments come first, then the settings, then the geometry. This order fixes
  // which error is raised when more than one of them is bad.
  DocArgs a = convert_doc_args(doc, page_index, laparams, caching);
  const table::TextSettings settings = parse_text_settings(text_settings);
  const table::PageGeometry geom = parse_page_geometry(geometry);
  // The plan names just the requested page, which is why a single geometry is enough further down.
  // Where no layout parameters were given, a default LAParams is passed, since the options here
  // are built from a value and not from an optional.
  auto options = build_extract_options("", std::vector<std::size_t>{a.page_index}, 0, a.caching,
                                       laparams_to_core(a.laparams).value_or(LAParams{}));
  // The stream holds the one planned page; it is pulled to its end and
  // dropped (waiting for its page in progress) before the lock is taken back.
  Result<std::vector<std::pair<std::size_t, engine::PageWords>>> pages;
  {
    // From here to the closing brace no Python object may be touched. The destructor takes the
    // lock back at the brace, also when a C++ exception leaves the block.
    const Unlocked unlocked;
    // The lambda lets each failure return early into `pages`, which is declared outside the block
    // so that it outlives the unlocked scope. The stream is local to the lambda and is therefore
    // destroyed before `unlocked` is.
    pages = [&]() -> Result<std::vector<std::pair<std::size_t, engine::PageWords>>> {
      if (auto missing = out_of_range(*a.doc, a.page_index)) return fail(std::move(*missing));
      // The list of geometries matches the list of planned pages, one to one; planning more pages
      // would need as many geometries. The options are moved and must not be used afterwards.
      auto stream = engine::extract_words_stream_from_doc_with_geometries(a.doc, std::move(options), settings, {geom});
      if (!stream) return fail(std::move(stream.error()));
      std::vector<std::pair<std::size_t, engine::PageWords>> out;
      // There are two levels to test: an empty `item` means the stream has ended, while an item
      // that holds an error means the page failed. On a failure the pages gathered so far are
      // dropped and only the error is returned.
      while (auto item = stream->next()) {
        if (!*item) return fail(std::move(item->error()));
        // The first star opens the optional and the second the Result; the move avoids copying the
        // page's words.
        out.push_back(std::move(**item));
      }
      return out;
    }();
  }
  // The lock is held again here, so raising is allowed. The text given becomes the start of the
  // message, followed by the engine's reason.
  if (!pages) raise_value_error("Failed to extract words", pages.error());
  // Results carry their page index, and the words are taken by that index rather than by position.
  for (const auto& [index, words] : *pages)
    if (index == a.page_index) return words_to_py(words);
  // Reached when the stream ended without an item for the page; the caller then gets an empty
  // list, the same as for a page without words.
  return nb::list();
}

// Follows the same three stages as the word function, with two differences: the options are filled
// in field by field, and the stream is pulled once instead of to its end.
nb::list extract_tables_for_page_indexed(nb::handle doc, nb::handle page_index, nb::handle geometry,
                                         nb::handle table_settings, nb::handle laparams, nb::handle caching) {
  DocArgs a = convert_doc_args(doc, page_index, laparams, caching);
  const table::TableSettings settings = parse_table_settings(table_settings);
  const table::PageGeometry geom = parse_page_geometry(geometry);
  // Stays an optional, so absent parameters reach the engine as absent; the word function puts a
  // default in their place.
  const std::optional<LAParams> core_laparams = laparams_to_core(a.laparams);
  // Fetched before the lock is released, together with the other inputs, so the unlocked block
  // works on native values alone.
  const bool xobj_trace = engine::xobj_trace_from_environment();
  Result<engine::PageTables> tables;
  {
    const Unlocked unlocked;
    engine::ExtractOptions options;
    options.page_numbers = std::vector<std::size_t>{a.page_index};
    options.caching = a.caching;
    options.laparams = core_laparams;
    options.xobj_trace = xobj_trace;
    // The plan holds one page: its item is the result; the stream is
    // dropped (waiting for its page in progress) before the lock is taken back.
    tables = [&]() -> Result<engine::PageTables> {
      if (auto missing = out_of_range(*a.doc, a.page_index)) return fail(std::move(*missing));
      auto stream = engine::extract_tables_stream_from_doc_with_geometries(a.doc, std::move(options), settings, {geom});
      if (!stream) return fail(std::move(stream.error()));
      auto item = stream->next();
      // A stream that ends at once is not an error: the empty PageTables becomes an empty list.
      if (!item) return engine::PageTables{};
      if (!*item) return fail(std::move(item->error()));
      // The item pairs the page index with its tables. Only the tables are moved out, since the
      // plan held no other page.
      return std::move((*item)->second);
    }();
  }
  if (!tables) raise_value_error("Failed to extract tables", tables.error());
  return tables_to_py(*tables);
}

constexpr std::string_view kCompatForceCropNote =
    "set force_crop=True in the geometry: this function reads objects the caller has already cropped or "
    "filtered to page_bbox, and drops the tables that do not overlap it";

// Settings and geometry are parsed first, then force_crop is checked, and only then are the four
// lists read. A call without force_crop therefore fails before any page object is converted,
// however long the lists are. The lock is never released here.
nb::list extract_tables_for_compat_page(nb::handle chars, nb::handle lines, nb::handle rects, nb::handle curves,
                                        nb::handle geometry, nb::handle table_settings) {
  const table::TableSettings settings = parse_table_settings(table_settings);
  const table::PageGeometry geom = parse_page_geometry(geometry);
  if (!geom.force_crop) {
    // Callers match the text, so it stays as it is; the setting that the
    // call lacks is named in a note.
    const nb::object exc = value_error_object("compat table helper requires cropped or filtered geometry");
    // The note is attached to the finished exception object before it is raised, which leaves the
    // message itself unchanged for callers that compare it.
    add_exception_note(exc, kCompatForceCropNote);
    raise_exception_object(exc);
  }
  // Declared before the objects made with it, so it is destroyed after them. The conversion and
  // the table search are both handed this same arena, and it has to stay alive until the tables
  // have been turned into Python lists.
  PageArena arena;
  table::TableObjects objs = compat_lists_to_chars_edges(chars, lines, rects, curves, geom, arena);
  auto tables =
      table::extract_tables_from_objects(std::move(objs.chars), std::move(objs.edges), geom, settings, arena);
  // The error is raised with the same opening text as in the page function, so callers can handle
  // both alike.
  if (!tables) raise_value_error("Failed to extract tables", tables.error());
  return tables_to_py(*tables);
}

}  // namespace

// What the two page functions share in their documentation: the page and
// the last two arguments (the geometry is in doc_texts.hpp, shared with the
// compat table function).
#define QUARNEL_PAGE_DOC                                                                                \
  "    doc (PDFDocument): the document.\n"                                                              \
  "    page_index (int): the page's 0-based index (negative or beyond the last page:\n"                   \
  "        ValueError).\n"
// Ends with a blank line that closes the Args section, so it has to stay the last of the argument
// blocks, directly before the Returns text.
#define QUARNEL_RUN_DOC                                                                                 \
  "    laparams (LAParams or None, default None): accepted and checked (a boxes_flow out of\n"          \
  "        range raises ValueError), but words and tables are made from the page's characters\n"      \
  "        and edges without layout analysis, so it changes nothing.\n"                                 \
  "    caching (bool, default True): keep the fonts the page reads for its later uses of them;\n"      \
  "        False reads them again at each use.\n\n"

// The errors of both page functions; `what` is "words" or "tables",
// `settings` the TypeErrors of the function's own settings dict.
#define QUARNEL_PAGE_RAISES_DOC(what, settings)                                                         \
  "Raises:\n"                                                                                           \
  "    TypeError: doc, page_index, laparams or caching of the wrong kind (\"argument\n"               \
  "        '<name>': ...\"); " settings ".\n"                                                           \
  "    ValueError: a negative page index; one beyond the last page (\"Failed to extract " what ":\n"   \
  "        invalid argument: page index 3 is out of range: the document has 2 pages\"); bad\n"         \
  "        settings; a geometry of the wrong form (not a dict or 4-item sequence, without\n"         \
  "        page_bbox or mediabox, a box not four numbers), though not an inverted or NaN\n"          \
  "        page_bbox (see geometry); a page that cannot be read (\"Failed to extract " what ":\n"   \
  "        <reason>\").\n"                                                                              \
  "    OverflowError: a page index past 2**64 - 1.\n"                                                   \
  "A call of one page is not stopped by Ctrl-C.\n\n"

// What each of them raises TypeError for in its settings: text_settings
// ignores keys it does not know, table_settings refuses them.
#define QUARNEL_TEXT_SETTINGS_TYPE_ERRORS "a text_settings value of the wrong kind"
// Carries its own line break and indentation, because it is pasted into the middle of an indented
// Raises entry.
#define QUARNEL_TABLE_SETTINGS_TYPE_ERRORS                                                     \
  "table_settings with an unknown key (naming the known key it most\n        likely meant, when " \
  "one is close) or a value of the wrong kind"

// Marking the arguments with none() lets None through the binding layer, so the converters above
// decide what it means and word the error. The signature string is only text: a change of a
// default or an argument name has to be made both there and in the argument list.
void register_word_function(nb::module_& m) {
  m.def("_extract_words_for_page_indexed", &extract_words_for_page_indexed, "doc"_a.none(), "page_index"_a.none(),
        "geometry"_a.none(), "text_settings"_a.none() = nb::none(), "laparams"_a.none() = nb::none(),
        "caching"_a.none() = true,
        nb::sig("def _extract_words_for_page_indexed(doc, page_index, geometry, text_settings=None, laparams=None, "
                "caching=True)"),
        "Extract the words of a single page with the layout and word extraction.\n\n"
        "Args:\n" QUARNEL_PAGE_DOC QUARNEL_DOC_GEOMETRY
        "    text_settings (dict or None, default None): how characters make words; None: every\n"
        "        default. Keys, with their defaults in brackets:\n"
        "        x_tolerance [3]: the largest gap between two characters of a word;\n"
        "        y_tolerance [3]: the largest difference of their tops (both in points);\n"
        "        tolerance: both of them, unless given on their own;\n"
        "        x_tolerance_ratio, y_tolerance_ratio [unset]: the same as a share of the font size;\n"
        "        keep_blank_chars [False], use_text_flow [False], expand_ligatures [True],\n"
        "        vertical_ttb [True], horizontal_ltr [True]; layout [False] (table cells only);\n"
        "        line_dir ['ttb'], char_dir ['ltr'], line_dir_rotated, char_dir_rotated [unset]:\n"
        "        'ttb', 'btt', 'ltr' or 'rtl';\n"
        "        split_at_punctuation ['']: characters that are words of their own (True: ASCII\n"
        "        punctuation).\n"
        "        Other keys are ignored; the tolerances may not be negative.\n" QUARNEL_RUN_DOC
        "Returns:\n"
        "    A list of dicts, one per word, line by line from the top (use_text_flow: in the\n"
        "    order the page draws them), the words of rotated characters last. Keys: text,\n"
        "    x0, x1, top, doctop, bottom (floats but text), upright (bool), height, width and\n"
        "    direction ('ltr', 'rtl', 'ttb' or 'btt').\n\n"
        QUARNEL_PAGE_RAISES_DOC("words", QUARNEL_TEXT_SETTINGS_TYPE_ERRORS)
        "Example:\n"
        "    box = doc.get_page(0).mediabox\n"
        "    words = _extract_words_for_page_indexed(doc, 0, {'page_bbox': box, 'mediabox': box})");
}

// Registers the page function first and the compat function second. Both convert their results
// with tables_to_py, so they share the documented return shape, and both take the same form of
// geometry and table_settings.
void register_table_functions(nb::module_& m) {
  m.def("_extract_tables_for_page_indexed", &extract_tables_for_page_indexed, "doc"_a.none(), "page_index"_a.none(),
        "geometry"_a.none(), "table_settings"_a.none() = nb::none(), "laparams"_a.none() = nb::none(),
        "caching"_a.none() = true,
        nb::sig("def _extract_tables_for_page_indexed(doc, page_index, geometry, table_settings=None, laparams=None, "
                "caching=True)"),
        "Extract tables for a single indexed page.\n\n"
        "Args:\n" QUARNEL_PAGE_DOC QUARNEL_DOC_GEOMETRY QUARNEL_DOC_TABLE_SETTINGS QUARNEL_RUN_DOC
        QUARNEL_DOC_RETURNS_TABLES QUARNEL_PAGE_RAISES_DOC("tables", QUARNEL_TABLE_SETTINGS_TYPE_ERRORS)
        "Example:\n"
        "    box = doc.get_page(0).mediabox\n"
        "    tables = _extract_tables_for_page_indexed(doc, 0, {'page_bbox': box, 'mediabox': box},\n"
        "                                              {'vertical_strategy': 'text'})");
  // Takes neither a document nor laparams or caching, because the caller supplies the page's
  // objects itself. The four lists have no default and must all be passed; an empty list stands
  // for no objects of that kind.
  m.def("_extract_tables_for_compat_page", &extract_tables_for_compat_page, "chars"_a.none(), "lines"_a.none(),
        "rects"_a.none(), "curves"_a.none(), "geometry"_a.none(), "table_settings"_a.none() = nb::none(),
        nb::sig("def _extract_tables_for_compat_page(chars, lines, rects, curves, geometry, table_settings=None)"),
        "Extract tables for compatibility-only filtered or cropped page objects.\n\n"
        "For a page layer that has filtered or cropped the page's objects itself. Runs on the\n"
        "calling thread, with the interpreter lock held; no document is read.\n\n"
        "Args:\n"
        "    chars (list or tuple of dict): the characters, in top-left coordinates: text (str, or\n"
        "        bytes read as UTF-8), x0, x1, top, bottom (numbers); optional doctop\n"
        "        [initial_doctop + top], width [x1 - x0], height [bottom - top], size [0] and\n"
        "        upright [True]. An item that is not a dict or lacks one of the needed keys is\n"
        "        skipped.\n"
        "    lines (list or tuple of dict): drawn lines: x0, x1, top, bottom; optional width and\n"
        "        height. A line is horizontal when top == bottom, else vertical.\n"
        "    rects (list or tuple of dict): rectangles: x0, x1, top, bottom; each gives its four\n"
        "        sides as edges.\n"
        "    curves (list or tuple of dict): curves: pts (or path), a list of (x, top) tuples;\n"
        "        each gives the edges between its successive points.\n"
        "    geometry (dict or sequence): as for _extract_tables_for_page_indexed; force_crop\n"
        "        must be True, and tables that do not overlap page_bbox are dropped.\n"
        QUARNEL_DOC_TABLE_SETTINGS "\n" QUARNEL_DOC_RETURNS_TABLES
        "Raises:\n"
        "    TypeError: table_settings with an unknown key (naming the known key it most likely\n"
        "        meant, when one is close) or a value of the wrong kind.\n"
        "    ValueError: force_crop not True (\"compat table helper requires cropped or\n"
        "        filtered geometry\", with a note, from Python 3.11, naming force_crop); one of\n"
        "        the four lists not a sequence, such as None, a dict or a generator (\"char\n"
        "        objects must be a list/tuple\", and the same for line, rect and curve; any\n"
        "        sequence is taken, a str too, whose items, not dicts, are skipped); bad\n"
        "        settings; a geometry of the wrong form, as for _extract_tables_for_page_indexed.\n");
}

#undef QUARNEL_PAGE_DOC
#undef QUARNEL_RUN_DOC
#undef QUARNEL_PAGE_RAISES_DOC
#undef QUARNEL_TEXT_SETTINGS_TYPE_ERRORS
#undef QUARNEL_TABLE_SETTINGS_TYPE_ERRORS

}  // namespace quarnel::py
