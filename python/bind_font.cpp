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

struct PyPDFFont {
  MockPdfFont inner;
};

struct PyPDFCIDFont {
  std::shared_ptr<const PDFCIDFont> inner;
};

struct PyEncodingDB {};

nb::str char_to_py(std::uint32_t cp) {
  PyObject* s = PyUnicode_FromOrdinal(static_cast<int>(cp));
  if (s == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(s);
}

// A CID key of PDFFont's widths: an int in 0..4294967295, or a str of
// decimal digits (an optional leading "+") naming one.
std::optional<std::uint32_t> width_key(nb::handle key) {
  if (PyUnicode_Check(key.ptr())) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
    if (s == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    const auto v = parse_unsigned_decimal(std::string_view(s, static_cast<std::size_t>(n)), 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  const std::optional<std::uint64_t> v = try_uint64(key);
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

MockPdfFont::Widths widths_from_py(nb::handle widths) {
  if (!PyDict_Check(widths.ptr())) raise_type_error("widths must be a dict");
  MockPdfFont::Widths out;
  // A snapshot of the items: reading a value may run Python code.
  const nb::list items = nb::steal<nb::list>(PyDict_Items(widths.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  for (nb::handle item : items) {
    const std::optional<std::uint32_t> cid = width_key(PyTuple_GET_ITEM(item.ptr(), 0));
    if (!cid) continue;
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (value == Py_None) {
      out.insert_or_assign(*cid, std::nullopt);
      continue;
    }
    const double w = PyFloat_AsDouble(value);
    if (w == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      continue;
    }
    out.insert_or_assign(*cid, w);
  }
  return out;
}

std::shared_ptr<const PDFCIDFont> cid_font_from_spec(nb::handle spec) {
  if (!PyDict_Check(spec.ptr())) raise_type_error("spec must be a dict");
  return std::make_shared<const PDFCIDFont>(PDFCIDFont::create(py_dict_to_pdf_dict(spec)));
}

std::vector<DiffEntry> differences_from_py(nb::handle diff) {
  std::vector<DiffEntry> out;
  if (diff.is_none() || !is_sequence(diff)) return out;
  for_each_sequence_item(diff, [&](const nb::object& item) {
    if (const std::optional<std::uint64_t> code = try_uint64(item); code && *code <= 255) {
      out.emplace_back(DiffCode{static_cast<std::uint8_t>(*code)});
    } else if (std::optional<std::string> name = psliteral_name(item)) {
      out.emplace_back(DiffName{std::move(*name)});
    }
  });
  return out;
}

nb::dict widths_to_py(const WidthMap& widths) {
  if (widths.cid_count() > limits::kMaxPyExpandedEntries) {
    raise_value_error(fmt::format("get_widths would expand to more than {} CIDs", limits::kMaxPyExpandedEntries));
  }
  nb::dict out;
  for (const WidthMap::Range& r : widths.ranges()) {
    const nb::float_ w(r.width);
    for (std::uint64_t cid = r.first; cid <= r.last; ++cid) out[nb::int_(cid)] = w;
  }
  return out;
}

nb::dict font_metrics_to_py() {
  nb::dict out;
  for (const auto& [name, metrics] : font_metrics_table()) {
    nb::dict descriptor;
    descriptor["FontName"] = to_py_str(name);
    descriptor["Ascent"] = nb::float_(metrics.ascent);
    descriptor["Descent"] = nb::float_(metrics.descent);
    nb::dict widths;
    for (const auto& [ch, width] : metrics.widths) widths[char_to_py(ch)] = nb::int_(width);
    out[to_py_str(name)] = nb::make_tuple(descriptor, widths);
  }
  return out;
}

nb::list latin_encoding_to_py() {
  nb::list out;
  for (const LatinEncodingRow& row : latin_encoding()) {
    nb::list fields;
    fields.append(to_py_str(row.name));
    for (const auto& code : row.codes) {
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

void register_font_classes(nb::module_& m) {
  nb::class_<PyEncodingDB>(m, "EncodingDB", nb::is_final(), "The simple-font encoding tables.")
      .def_static(
          "get_encoding",
          [](nb::handle name, nb::handle diff) {
            const std::string base = extract_str(name, "name");
            const std::vector<DiffEntry> differences = differences_from_py(diff);
            const CodeTable table = EncodingDB::get_encoding(base, differences);
            nb::dict out;
            table.for_each([&](std::uint8_t code, const std::string& text) { out[nb::int_(code)] = to_py_str(text); });
            return out;
          },
          "name"_a.none(), "diff"_a.none() = nb::none(), nb::sig("def get_encoding(name, diff=None)"),
          "Code to text of a base encoding with differences applied.");

  nb::class_<PyPDFFont>(m, "PDFFont", "A font known only by its widths.")
      .def(
          "__init__",
          [](PyPDFFont* self, nb::handle descriptor, nb::handle widths, nb::handle default_width) {
            (void)descriptor;  // accepted for compatibility; the font has no descriptor
            const double dw = extract_float(default_width, "default_width");
            new (self) PyPDFFont{MockPdfFont(PDFDict(), widths_from_py(widths), dw)};
          },
          "descriptor"_a.none(), "widths"_a.none(), "default_width"_a.none() = 0.0,
          nb::sig("def __init__(self, descriptor, widths, default_width=0.0)"))
      .def(
          "to_unichr",
          [](const PyPDFFont& self, nb::handle cid) {
            return to_py_str(*self.inner.to_unichr(extract_int<std::uint32_t>(cid, "cid")));
          },
          "cid"_a.none(), nb::sig("def to_unichr(self, cid)"), "The CID in decimal.")
      .def(
          "char_width",
          [](const PyPDFFont& self, nb::handle cid) {
            return self.inner.char_width(extract_int<std::uint32_t>(cid, "cid"));
          },
          "cid"_a.none(), nb::sig("def char_width(self, cid)"), "Width of a CID in text space.");

  nb::class_<PyPDFCIDFont>(m, "PDFCIDFont", nb::is_final(), "A font built from a font dictionary.")
      .def(
          "__init__",
          [](PyPDFCIDFont* self, nb::handle rsrcmgr, nb::handle spec, nb::handle strict) {
            (void)rsrcmgr;  // accepted for compatibility
            (void)extract_bool(strict, "strict");
            new (self) PyPDFCIDFont{cid_font_from_spec(spec)};
          },
          "rsrcmgr"_a.none(), "spec"_a.none(), "strict"_a.none() = false,
          nb::sig("def __init__(self, rsrcmgr, spec, strict=False)"))
      .def_prop_ro("cmap", [](const PyPDFCIDFont& self) { return dyn_cmap_to_py(self.inner->cmap()); })
      .def(
          "get_cmap_from_spec",
          [](const PyPDFCIDFont& self, nb::handle spec, nb::handle strict) {
            (void)spec;  // the font's own map, whatever is given
            (void)extract_bool(strict, "strict");
            return dyn_cmap_to_py(self.inner->cmap());
          },
          "spec"_a.none(), "strict"_a.none() = false, nb::sig("def get_cmap_from_spec(self, spec, strict=False)"),
          "A copy of the font's code-to-CID map.")
      .def(
          "to_unichr",
          [](const PyPDFCIDFont& self, nb::handle cid) -> nb::object {
            const auto text = self.inner->to_unichr(extract_int<std::uint32_t>(cid, "cid"));
            if (!text) return nb::none();
            return to_py_str(*text);
          },
          "cid"_a.none(), nb::sig("def to_unichr(self, cid)"), "The text of a CID, or None.")
      .def(
          "char_width",
          [](const PyPDFCIDFont& self, nb::handle cid) {
            return self.inner->char_width(extract_int<std::uint32_t>(cid, "cid"));
          },
          "cid"_a.none(), nb::sig("def char_width(self, cid)"), "Width of a CID in text space.");
}

void register_font_functions(nb::module_& m) {
  m.def(
      "name2unicode",
      [](nb::handle name) {
        const std::string n = extract_str(name, "name");
        const Result<std::string> text = quarnel::name2unicode(n);
        if (!text) {
          const std::string msg = fmt::format("Could not convert unicode name \"{}\" to character", n);
          PyErr_SetString(PyExc_KeyError, msg.c_str());
          throw nb::python_error();
        }
        return to_py_str(*text);
      },
      "name"_a.none(), nb::sig("def name2unicode(name)"));
  m.def(
      "glyphname2unicode",
      [] {
        nb::dict out;
        for (const auto& [name, cp] : glyphname2unicode()) out[to_py_str(name)] = char_to_py(cp);
        return out;
      },
      nb::sig("def glyphname2unicode()"));
  m.def("latin_encoding", &latin_encoding_to_py, nb::sig("def latin_encoding()"));
  m.def("font_metrics", &font_metrics_to_py, nb::sig("def font_metrics()"));
  m.def(
      "get_widths",
      [](nb::handle seq) {
        if (!is_sequence(seq)) raise_type_error("get_widths expects a sequence");
        std::vector<PDFObject> items;
        for_each_sequence_item(seq, [&](const nb::object& item) { items.push_back(py_to_pdf_object_resolving_refs(item)); });
        return widths_to_py(get_widths(items));
      },
      "seq"_a.none(), nb::sig("def get_widths(seq)"));
}

}  // namespace

void register_fonts_and_cmaps(nb::module_& m) {
  register_cmap_classes(m);
  register_font_classes(m);
  register_font_functions(m);
}

}  // namespace quarnel::py
