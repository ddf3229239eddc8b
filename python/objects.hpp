// PDF values across the Python boundary, in both directions, and the two
// PostScript name classes PSLiteral and PSKeyword with their process-wide
// interning tables.
//
// Core to Python: numbers, strings (bytes), arrays (list) and dictionaries
// (dict with str keys) become plain Python values; names, references and
// streams follow the two flags `name_as_psliteral` and `resolve_refs` of one
// conversion. With resolution on, a reference already met in the same
// conversion (the `visited` set) and one that cannot be fetched give None.
// Python to core: None, bool, int, float, bytes, names, dict and sequences.
//
// Depth: every conversion counts its nesting (arrays, dictionaries, streams
// and followed references alike) up to limits::kMaxPyConversionDepth. Past
// it a core value gives None; a Python value (a list that contains itself)
// raises RecursionError.
//
// Interning: LIT, KWD, the parsers and the conversions hand out one shared
// PSLiteral or PSKeyword per name. The tables are guarded by the interpreter
// lock alone (look up, create, look up again, insert), are never destroyed
// and keep their objects until the process ends.
//
// Everything here runs with the interpreter lock held; Python errors are
// thrown as nb::python_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>
#include <nanobind/nanobind.h>

#include "quarnel/model/objects.hpp"
#include "quarnel/parser/lexer.hpp"

namespace quarnel {
class PDFDocument;
}

namespace quarnel::py {

namespace nb = nanobind;

// A name literal such as /Type; equality and hash are identity.
struct PyPSLiteral {
  std::string name;
};
// A bare keyword such as obj or BT; equality and hash are identity.
struct PyPSKeyword {
  std::string name;
};

// The shared instance for `name` (bytes); never fails but for memory.
nb::object intern_psliteral(std::string_view name);
nb::object intern_pskeyword(std::string_view name);

// The (object number, generation) pairs one conversion has expanded.
using VisitedRefs = boost::unordered_flat_set<std::uint64_t>;

// How one core-to-Python conversion treats names and references.
struct ToPyFlags {
  bool name_as_psliteral = false;  // names as pdfminer.psparser.PSLiteral, else str
  bool resolve_refs = true;        // references fetched and converted, else PDFObjRef
  nb::handle py_doc;               // the Python PDFDocument handed to PDFObjRef and streams
};

nb::object pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited,
                                     bool name_as_psliteral, bool resolve_refs, nb::handle py_doc);
// Names as str, references resolved, no Python document.
nb::object pdf_object_to_py(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited);
// The shape PDFParser.nextobject returns: names and dictionary keys as
// interned PSLiteral, references as PDFObjRef(None, objid, genno), streams
// and null as None.
nb::object pdf_object_to_py_simple(const PDFObject& obj);
// Lexer tokens: literals and keywords interned, dictionaries with str keys.
nb::object pstoken_to_py(const PSToken& token);

// A dictionary of core values as a Python dict with str keys, each value
// converted on its own (a fresh visited set per entry).
nb::dict pdf_dict_to_py(const PDFDict& dict, const PDFDocument& doc, const ToPyFlags& flags);
// A dictionary met `depth` levels inside a running conversion (a stream's
// attributes), sharing its visited set.
nb::dict pdf_dict_to_py_nested(const PDFDict& dict, const PDFDocument& doc, VisitedRefs& visited,
                               const ToPyFlags& flags, std::size_t depth);

// TypeError "unsupported PDF object type" for a value of no PDF kind.
PDFObject py_to_pdf_object(nb::handle obj);
// The items of a Python dict (or subclass) as a core dictionary: str keys
// (the str conversion's TypeError otherwise), values by py_to_pdf_object.
PDFDict py_dict_to_pdf_dict(nb::handle dict);
// As py_to_pdf_object after one resolve() call when the object has one (a
// raising resolve() converts the object itself).
PDFObject py_to_pdf_object_resolving_refs(nb::handle obj);

// The name an object stands for: PSLiteral and PSKeyword names, or a `name`
// attribute holding bytes or str; nothing otherwise.
std::optional<std::string> psliteral_name(nb::handle obj);
// pdfminer.psparser.PSLiteral(name as UTF-8 bytes); its errors propagate.
nb::object name_to_psliteral(std::string_view name);

}  // namespace quarnel::py
