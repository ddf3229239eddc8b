// The font classes (PDFFont, PDFCIDFont), EncodingDB and the font functions,
// registered after the CMap classes. None of these objects takes part in
// extraction: the interpreter builds its own fonts. Fonts are immutable once
// built; every function builds new Python objects from read-only core tables.
#include <Python.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "errors.hpp"
#include "font_cmap.hpp"
#include "objects.hpp"
#include "quarnel/font/encoding.hpp"
#include "quarnel/font/glyph_list.hpp"
#include "quarnel/font/metrics.hpp"
#include "quarnel/font/pdf_font.hpp"
#include "quarnel/font/widths.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// The core font is held by value, so the Python object owns it outright. PyPDFFont is registered
// without nb::is_final, which is what allows Python subclasses; the two other classes here are
// final.
struct PyPDFFont {
  MockPdfFont inner;
};

// The font is shared and const: methods can only read through the pointer, so a built font cannot
// change under a caller.
struct PyPDFCIDFont {
  std::shared_ptr<const PDFCIDFont> inner;
};

// An empty type that only gives nanobind a class to hang get_encoding on. No __init__ is
// registered for it, so Python cannot make an instance.
struct PyEncodingDB {};

// Makes a str of one character from a code point. PyUnicode_FromOrdinal returns null with a Python
// error set for a value past 0x10FFFF, and that error is passed on; on success it returns a new
// reference, so steal takes it over without raising the count.
nb::str char_to_py(std::uint32_t cp) {
  PyObject* s = PyUnicode_FromOrdinal(static_cast<int>(cp));
  if (s == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(s);
}

// A CID key of PDFFont's widths: an int in 0..4294967295, or a str of
// decimal digits (an optional leading "+") naming one.
std::optional<std::uint32_t> width_key(nb::handle key) {
  // A str is tried as decimal text and never falls through to the integer path below, so text that
  // does not parse gives no key at all.
  if (PyUnicode_Check(key.ptr())) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
    // A str with a lone surrogate has no UTF-8 form, so the call fails with an exception set. The
    // key is merely unusable, and the exception must be cleared: left pending, it would surface in
    // some later, unrelated Python call.
    if (s == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    // The length goes along with the pointer, so a NUL inside the str reaches the parser as a
    // character instead of cutting the text short. The bytes belong to the str object and are only
    // read while the key is alive.
    const auto v = parse_unsigned_decimal(std::string_view(s, static_cast<std::size_t>(n)), 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  const std::optional<std::uint64_t> v = try_uint64(key);
  // The range test comes before the cast: 4294967296 is refused here, where the cast alone would
  // turn it into CID 0.
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Reads a Python dict into the core width map. Only a non-dict argument raises; a bad key or value
// costs just its own item. An entry holding nullopt is kept apart from a missing one, since it can
// replace a width given earlier for the same CID.
MockPdfFont::Widths widths_from_py(nb::handle widths) {
  if (!PyDict_Check(widths.ptr())) raise_type_error("widths must be a dict");
  MockPdfFont::Widths out;
  // A snapshot of the items: reading a value may run Python code.
  const nb::list items = nb::steal<nb::list>(PyDict_Items(widths.ptr()));
  // PyDict_Items returns null when it fails, and steal then yields an invalid handle, so the check
  // must come before the loop.
  if (!items.is_valid()) throw nb::python_error();
  // Items come in the dict's insertion order, and insert_or_assign lets a later one win: {7: 500,
  // '7': 600} gives CID 7 the width 600. A later item with an unusable value is skipped before the
  // assignment, so {7: 500, '7': 'x'} keeps 500.
  for (nb::handle item : items) {
    // PyTuple_GET_ITEM gives borrowed references. The items list holds the tuples, and they hold
    // key and value, so both stay alive even if a value's __float__ changes the dict.
    const std::optional<std::uint32_t> cid = width_key(PyTuple_GET_ITEM(item.ptr(), 0));
    if (!cid) continue;
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (value == Py_None) {
      out.insert_or_assign(*cid, std::nullopt);
      continue;
    }
    const double w = PyFloat_AsDouble(value);
    // -1.0 is both PyFloat_AsDouble's failure value and a possible width, so only a pending
    // exception tells them apart. A real width of -1 passes this test and is stored; a value such
    // as 'x' leaves a TypeError, which is cleared and the item dropped.
    if (w == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      continue;
    }
    out.insert_or_assign(*cid, w);
  }
  return out;
}

// Converts the spec to a core dictionary and builds the font from it. What the conversion raises
// goes through to the caller; the finished font is moved into shared, read-only storage.
std::shared_ptr<const PDFCIDFont> cid_font_from_spec(nb::handle spec) {
  if (!PyDict_Check(spec.ptr())) raise_type_error("spec must be a dict");
  return std::make_shared<const PDFCIDFont>(PDFCIDFont::create(py_dict_to_pdf_dict(spec)));
}

// Turns a Python sequence into the flat list of codes and names that EncodingDB::get_encoding
// takes. Order is kept because a name's code depends on the entries before it; nothing is assigned
// to codes here. An unusable diff gives an empty list rather than an error.
std::vector<DiffEntry> differences_from_py(nb::handle diff) {
  std::vector<DiffEntry> out;
  if (diff.is_none() || !is_sequence(diff)) return out;
  for_each_sequence_item(diff, [&](const nb::object& item) {
    // The bound is tested before the cast to one byte, so 256 does not wrap to code 0. An int out
    // of range falls to the name test, fails that too and leaves no entry: in 65, /A, 300, /B the
    // 300 vanishes, so A goes to 65 and B to 66.
    if (const std::optional<std::uint64_t> code = try_uint64(item); code && *code <= 255) {
      out.emplace_back(DiffCode{static_cast<std::uint8_t>(*code)});
    } else if (std::optional<std::string> name = psliteral_name(item)) {
      out.emplace_back(DiffName{std::move(*name)});
    }
  });
  return out;
}

// Expands the compact ranges into one dict item per CID. Ranges are cheap to hold but not to
// expand: 0, 4294967295, 500 is a single range of over four thousand million CIDs.
nb::dict widths_to_py(const WidthMap& widths) {
  // Checked before the dict is started, so an oversized map costs no memory. A count exactly at
  // the limit still passes.
  if (widths.cid_count() > limits::kMaxPyExpandedEntries) {
    raise_value_error(fmt::format("get_widths would expand to more than {} CIDs", limits::kMaxPyExpandedEntries));
  }
  nb::dict out;
  for (const WidthMap::Range& r : widths.ranges()) {
    // One float object serves the whole range; floats are immutable, so sharing it between items
    // is not visible to the caller.
    const nb::float_ w(r.width);
    // The last CID is included, so 10 to 20 makes 11 items. The counter has 64 bits because a
    // 32-bit one could never pass a last CID of 4294967295: it would wrap to 0 and the loop would
    // not end.
    for (std::uint64_t cid = r.first; cid <= r.last; ++cid) out[nb::int_(cid)] = w;
  }
  return out;
}

// Copies the core metrics table into fresh dicts, so a caller may change the result without
// touching the table or what a later call returns.
nb::dict font_metrics_to_py() {
  nb::dict out;
  for (const auto& [name, metrics] : font_metrics_table()) {
    nb::dict descriptor;
    // FontName is the table key itself, so it equals the key of the outer dict for each entry.
    descriptor["FontName"] = to_py_str(name);
    descriptor["Ascent"] = nb::float_(metrics.ascent);
    descriptor["Descent"] = nb::float_(metrics.descent);
    nb::dict widths;
    // The table keys widths by code point, which becomes a str of one character here. Widths stay
    // ints, unlike the floats of get_widths.
    for (const auto& [ch, width] : metrics.widths) widths[char_to_py(ch)] = nb::int_(width);
    out[to_py_str(name)] = nb::make_tuple(descriptor, widths);
  }
  return out;
}

// Builds one tuple for each table row, in the table's own order. The fields are gathered in a list
// first because a tuple cannot grow.
nb::list latin_encoding_to_py() {
  nb::list out;
  for (const LatinEncodingRow& row : latin_encoding()) {
    nb::list fields;
    fields.append(to_py_str(row.name));
    for (const auto& code : row.codes) {
      // This tests whether the encoding has a code, not whether the code is nonzero. The None in
      // the other branch keeps each later encoding in its own column.
      if (code) {
        fields.append(nb::int_(*code));
      } else {
        fields.append(nb::none());
      }
    }
    out.append(nb::tuple(fields));
  }
  return out;
}

// Binds the three classes. Arguments are taken as plain handles marked .none(), so None too
// reaches the lambda and the extract helpers can raise an error naming the argument; without the
// mark nanobind would refuse None itself with its general message.
void register_font_classes(nb::module_& m) {
  nb::class_<PyEncodingDB>(m, "EncodingDB", nb::is_final(),
                           "The simple-font encoding tables.\n\n"
                           "Its one function is called on the class (EncodingDB.get_encoding(name)); it\n"
                           "makes no objects.")
      .def_static(
          "get_encoding",
          [](nb::handle name, nb::handle diff) {
            // The name is read before diff, so a wrong name raises before any code belonging to
            // diff's items can run.
            const std::string base = extract_str(name, "name");
            const std::vector<DiffEntry> differences = differences_from_py(diff);
            // The differences are applied in the core on a table that belongs to this call, so one
            // call's diff cannot affect the next.
            const CodeTable table = EncodingDB::get_encoding(base, differences);
            nb::dict out;
            table.for_each([&](std::uint8_t code, const std::string& text) { out[nb::int_(code)] = to_py_str(text); });
            return out;
          },
          "name"_a.none(), "diff"_a.none() = nb::none(), nb::sig("def get_encoding(name, diff=None)"),
          "Code to text of a base encoding with differences applied.\n\n"
          "Args:\n"
          "    name (str): the base encoding: StandardEncoding, MacRomanEncoding,\n"
          "        WinAnsiEncoding or PDFDocEncoding; any other name gives StandardEncoding.\n"
          "    diff (sequence or None, default None): a font's /Differences, in order: an int 0\n"
          "        to 255 is the code the next name goes to, each name (a PSLiteral or PSKeyword,\n"
          "        or any object whose name attribute is a str or bytes) goes to the current\n"
          "        code, which then goes up by one. Names before the first code, names with no\n"
          "        character (they still use up their code) and other items, str included, are\n"
          "        passed over. None, or anything that is not a sequence, changes nothing.\n\n"
          "Returns:\n"
          "    dict: code (int) to its text (str), for the codes that have one.\n\n"
          "Raises:\n"
          "    TypeError: name not a str.\n"
          "    Whatever diff raises when its length or an item is read.\n");

  nb::class_<PyPDFFont>(m, "PDFFont",
                       "A font known only by its widths.\n\n"
                       "It takes no part in extraction; Python code may subclass it.\n\n"
                       "Args:\n"
                       "    descriptor (any): accepted and ignored (the font has no descriptor).\n"
                       "    widths (dict): CID to width in thousandths of the font size (500: half). A\n"
                       "        key is an int 0 to 2**32 - 1 or a str of its decimal digits ('7', '+7');\n"
                       "        a value is a number, or None for the default width. Other items are\n"
                       "        passed over; of two keys for one CID (7 and '7') the later counts.\n"
                       "    default_width (float, default 0.0): the width of the CIDs that widths does\n"
                       "        not give, in the same unit; any object float() takes.\n\n"
                       "Raises:\n"
                       "    TypeError: widths not a dict (\"widths must be a dict\"), or default_width not\n"
                       "        a number.\n")
      .def(
          "__init__",
          [](PyPDFFont* self, nb::handle descriptor, nb::handle widths, nb::handle default_width) {
            (void)descriptor;  // accepted for compatibility; the font has no descriptor
            // Read ahead of widths, so when both arguments are wrong the error is about
            // default_width.
            const double dw = extract_float(default_width, "default_width");
            // nanobind passes raw, unconstructed memory, so the object is built in place with
            // placement new; an assignment would act on an object that does not exist yet. The
            // widths are converted before construction ends, so an error there leaves no
            // half-built font. An empty dictionary stands in for the descriptor.
            new (self) PyPDFFont{MockPdfFont(PDFDict(), widths_from_py(widths), dw)};
          },
          "descriptor"_a.none(), "widths"_a.none(), "default_width"_a.none() = 0.0,
          nb::sig("def __init__(self, descriptor, widths, default_width=0.0)"))
      .def(
          "to_unichr",
          [](const PyPDFFont& self, nb::handle cid) {
            // The result is dereferenced without a test because this font has a text for each CID.
            // PDFCIDFont's method of the same name must test, since its lookup can come back
            // empty.
            return to_py_str(*self.inner.to_unichr(extract_int<std::uint32_t>(cid, "cid")));
          },
          "cid"_a.none(), nb::sig("def to_unichr(self, cid)"),
          "The CID in decimal.\n\n"
          "Args:\n" QUARNEL_DOC_CID
          "\nReturns:\n    str: str(cid) (65 gives '65'); never None.\n\n" QUARNEL_DOC_RAISES_CID)
      .def(
          "char_width",
          [](const PyPDFFont& self, nb::handle cid) {
            // A CID stored with None is treated like one that is missing: with default_width 250
            // both give 0.25. The scaling is done in the core, so no factor belongs here.
            return self.inner.char_width(extract_int<std::uint32_t>(cid, "cid"));
          },
          "cid"_a.none(), nb::sig("def char_width(self, cid)"),
          "Width of a CID in text space.\n\n"
          "Args:\n" QUARNEL_DOC_CID
          "\nReturns:\n"
          "    float: the CID's width in widths, else default_width, times 0.001 (a width of\n"
          "    500 gives 0.5).\n\n" QUARNEL_DOC_RAISES_CID);

  nb::class_<PyPDFCIDFont>(m, "PDFCIDFont", nb::is_final(),
                          "A font built from a font dictionary.\n\n"
                          "It takes no part in extraction (pages build their own fonts). Building never\n"
                          "fails on content: a missing or malformed entry takes its default.\n\n"
                          "Args:\n"
                          "    rsrcmgr (any): accepted and ignored (None, or a PDFResourceManager).\n"
                          "    spec (dict): the font dictionary: str keys, values converted as PDF objects (a\n"
                          "        str or PSLiteral is a name, bytes a string, lists arrays, dicts\n"
                          "        dictionaries; references count as absent). Read: Encoding (a CMap name\n"
                          "        such as 'Identity-H' for the code-to-CID map, a simple encoding name such\n"
                          "        as 'WinAnsiEncoding', or a dict with BaseEncoding and Differences, for the\n"
                          "        code-to-text table; StandardEncoding when absent), W, or Widths from\n"
                          "        FirstChar, DW (default 1000), DW2, BaseFont (one of the 14 standard fonts\n"
                          "        gives their widths), FontDescriptor (FontName, Descent), ToUnicode (a\n"
                          "        name holding 'Identity') and CIDSystemInfo (Adobe-Japan1: the built-in\n"
                          "        JIS map).\n"
                          "    strict (bool, default False): accepted (it must be a bool) and ignored.\n\n"
                          "Raises:\n"
                          "    TypeError: spec not a dict (\"spec must be a dict\"), a key not a str, a value\n"
                          "        that is no PDF object, or strict not a bool.\n")
      .def(
          "__init__",
          [](PyPDFCIDFont* self, nb::handle rsrcmgr, nb::handle spec, nb::handle strict) {
            (void)rsrcmgr;  // accepted for compatibility
            (void)extract_bool(strict, "strict");
            // By now strict has been checked, so a bad strict is reported before a bad spec. The
            // font is built completely before the wrapper is constructed, and an exception from
            // the conversion leaves nothing to destroy.
            new (self) PyPDFCIDFont{cid_font_from_spec(spec)};
          },
          "rsrcmgr"_a.none(), "spec"_a.none(), "strict"_a.none() = false,
          nb::sig("def __init__(self, rsrcmgr, spec, strict=False)"))
      .def_prop_ro(
          "cmap", [](const PyPDFCIDFont& self) { return dyn_cmap_to_py(self.inner->cmap()); },
          "The font's code-to-CID map, a new copy at each access: an IdentityCMap or\n"
          "IdentityCMapByte for the identity names of Encoding, else a CMap (empty when\n"
          "Encoding names no CMap).")
      .def(
          "get_cmap_from_spec",
          [](const PyPDFCIDFont& self, nb::handle spec, nb::handle strict) {
            (void)spec;  // the font's own map, whatever is given
            (void)extract_bool(strict, "strict");
            // The same conversion as the cmap property uses; keep the two alike, as this method
            // promises what cmap gives.
            return dyn_cmap_to_py(self.inner->cmap());
          },
          "spec"_a.none(), "strict"_a.none() = false, nb::sig("def get_cmap_from_spec(self, spec, strict=False)"),
          "A copy of the font's code-to-CID map.\n\n"
          "Args:\n"
          "    spec (any): not read: the map is the font's own, whatever is given.\n"
          "    strict (bool, default False): accepted (it must be a bool) and ignored.\n\n"
          "Returns:\n"
          "    CMap, IdentityCMap or IdentityCMapByte: what cmap gives.\n\n"
          "Raises:\n"
          "    TypeError: strict not a bool.\n")
      .def(
          "to_unichr",
          [](const PyPDFCIDFont& self, nb::handle cid) -> nb::object {
            const auto text = self.inner->to_unichr(extract_int<std::uint32_t>(cid, "cid"));
            // Only a missing text becomes None. The test is for presence, so a text that is
            // present but empty would come back as ''.
            if (!text) return nb::none();
            return to_py_str(*text);
          },
          "cid"_a.none(), nb::sig("def to_unichr(self, cid)"),
          "The text of a CID, or None.\n\n"
          "The Unicode map first (ToUnicode /Identity..., or the JIS map), then, for a CID\n"
          "below 256, the code-to-text table of Encoding.\n\n"
          "Args:\n" QUARNEL_DOC_CID
          "\nReturns:\n    str, or None when neither gives a text.\n\n" QUARNEL_DOC_RAISES_CID)
      .def(
          "char_width",
          [](const PyPDFCIDFont& self, nb::handle cid) {
            // The core returns the finished width, already scaled to text space, so it is passed
            // on as it is.
            return self.inner->char_width(extract_int<std::uint32_t>(cid, "cid"));
          },
          "cid"_a.none(), nb::sig("def char_width(self, cid)"),
          "Width of a CID in text space.\n\n"
          "Args:\n" QUARNEL_DOC_CID
          "\nReturns:\n"
          "    float: the CID's width in W or Widths, else the width the standard font of\n"
          "    BaseFont gives the character whose code point is the CID, else the default width\n"
          "    (DW; for a vertical map the second number of DW2, default -1000), times 0.001.\n\n"
          QUARNEL_DOC_RAISES_CID);
}

// Binds the module-level functions. They hold no state: each call reads the core tables or its
// argument and builds its result anew.
void register_font_functions(nb::module_& m) {
  m.def(
      "name2unicode",
      [](nb::handle name) {
        const std::string n = extract_str(name, "name");
        // The qualified name picks the core function, which reports an unknown name through its
        // Result instead of throwing; the branch below turns that into the Python exception.
        const Result<std::string> text = quarnel::name2unicode(n);
        if (!text) {
          // The glyph name is passed as a format argument, so braces within it are copied as text
          // and not read as placeholders.
          const std::string msg = fmt::format("Could not convert unicode name \"{}\" to character", n);
          PyErr_SetString(PyExc_KeyError, msg.c_str());
          // python_error takes over the exception that is pending in the interpreter, so
          // PyErr_SetString has to run before the throw.
          throw nb::python_error();
        }
        return to_py_str(*text);
      },
      "name"_a.none(), nb::sig("def name2unicode(name)"),
      "The text a glyph name stands for.\n\n"
      "Args:\n"
      "    name (str): the glyph name. What follows its first '.' is dropped ('A.sc' is 'A');\n"
      "        '_' joins components ('f_i' is 'fi'), each 'uni' and groups of four hexadecimal\n"
      "        digits ('uni0041'), 'u' and four to six of them ('u1F600'), or a name of the\n"
      "        Adobe Glyph List ('Euro').\n\n"
      "Returns:\n    str: the text, one or more characters.\n\n"
      "Raises:\n"
      "    KeyError: a name with no text (notdef, '', an unknown name, a surrogate or a code\n"
      "        past U+10FFFF): 'Could not convert unicode name \"<name>\" to character'.\n"
      "    TypeError: name not a str.\n");
  m.def(
      "glyphname2unicode",
      [] {
        nb::dict out;
        // Only names in the table appear here. Names that name2unicode works out by rule, such as
        // 'f_i' or 'A.sc', are not keys of this dict, so a lookup in it is no substitute for that
        // function.
        for (const auto& [name, cp] : glyphname2unicode()) out[to_py_str(name)] = char_to_py(cp);
        return out;
      },
      nb::sig("def glyphname2unicode()"),
      "The glyph names of the Adobe Glyph List with their characters.\n\n"
      "Returns:\n    dict: glyph name (str) to its character (a str of one character); a new dict.\n");
  m.def("latin_encoding", &latin_encoding_to_py, nb::sig("def latin_encoding()"),
        "The codes of the Latin characters in the four simple-font encodings.\n\n"
        "Returns:\n"
        "    list of 5-tuples, one per glyph in the order of the glyph names ('A' to 'zero'):\n"
        "    the glyph name, then its code (int) in StandardEncoding, MacRomanEncoding,\n"
        "    WinAnsiEncoding and PDFDocEncoding, None where that encoding lacks the glyph.\n");
  m.def("font_metrics", &font_metrics_to_py, nb::sig("def font_metrics()"),
        "The metrics of the 14 standard fonts, by name.\n\n"
        "Returns:\n"
        "    dict: font name (the 14 names and their aliases, Arial for Helvetica and so on)\n"
        "    to a tuple (descriptor, widths): descriptor a dict of FontName (str), Ascent and\n"
        "    Descent (float), widths a dict of character (str) to width (int, thousandths of\n"
        "    the font size). A new dict.\n");
  m.def(
      "get_widths",
      [](nb::handle seq) {
        // A non-sequence is an error here, whereas get_encoding quietly ignores one given as diff.
        if (!is_sequence(seq)) raise_type_error("get_widths expects a sequence");
        std::vector<PDFObject> items;
        // All items are converted before parsing starts. Conversion can run Python code through
        // resolve(), so the parser afterwards sees only core objects that no Python code can
        // change.
        for_each_sequence_item(seq, [&](const nb::object& item) { items.push_back(py_to_pdf_object_resolving_refs(item)); });
        // The parser yields ranges and widths_to_py expands them: 1, [500, 600], 10, 12, 300
        // becomes {1: 500.0, 2: 600.0, 10: 300.0, 11: 300.0, 12: 300.0}. The size limit is applied
        // in that second step, after parsing.
        return widths_to_py(get_widths(items));
      },
      "seq"_a.none(), nb::sig("def get_widths(seq)"),
      "The widths a CID font's W array gives.\n\n"
      "Args:\n"
      "    seq (sequence): the items of the W array, in its two forms: a first CID and a list\n"
      "        of widths for it and the CIDs after it (1, [500, 600]), or a first CID, a last\n"
      "        CID and one width for all of them (10, 20, 300). An item with a resolve() method\n"
      "        (PDFObjRef) is resolved first; a non-number inside a list uses up its CID, and\n"
      "        other items are passed over.\n\n"
      "Returns:\n"
      "    dict: CID (int) to width (float, thousandths of the font size, not scaled).\n\n"
      "Raises:\n"
      "    TypeError: seq not a sequence (\"get_widths expects a sequence\"), or an item that\n"
      "        is no PDF object.\n"
      "    ValueError: ranges of more than 2**20 CIDs in all (\"get_widths would expand to more\n"
      "        than 1048576 CIDs\").\n");
}

}  // namespace

// The only function here visible outside the unnamed namespace. The CMap classes go first because
// PDFCIDFont hands out CMap objects, and nanobind can wrap an object only once its class is
// registered.
void register_fonts_and_cmaps(nb::module_& m) {
  register_cmap_classes(m);
  register_font_classes(m);
  register_font_functions(m);
}

}  // namespace quarnel::py
