/*
 * Converts PDF objects and parser tokens to Python values and Python values back to PDF objects,
 * and keeps the interned name objects. The public functions near the end start the recursive
 * converters, which carry a depth and, where references are followed, a set of those already
 * visited. Past the depth limit the way to Python gives None, while the way back raises
 * RecursionError. The two intern tables are shared by the parsers' conversions, LIT, KWD and the
 * keyword constants, so the name classes must be registered before a name is interned.
 */
#include "objects.hpp"

#include <Python.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "document.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// ---- Interning --------------------------------------------------------------

using InternMap = boost::unordered_flat_map<std::string, PyObject*, NameHash, NameEqual>;

// Never destroyed, nor are their objects: an interned object must stay the
// one object of its name for as long as anything can ask for it, and exit
// handlers that run after the module's own still can (a keyword constant
// compared with KWD of its name in an atexit handler registered before the
// import). The objects go with the process.
InternMap& literal_table() {
  static auto* table = new InternMap();
  return *table;
}
// Apart from the literals' table, so the same bytes can name a literal and a keyword without one
// being returned for the other.
InternMap& keyword_table() {
  static auto* table = new InternMap();
  return *table;
}

template <class T>
nb::object intern(InternMap& table, std::string_view name) {
  if (auto it = table.find(name); it != table.end()) return nb::borrow(it->second);
  // Creating the object may run Python code (a collection), which may let
  // another thread intern the same name: look again before storing.
  nb::object made = nb::cast(T{std::string(name)});
  if (auto it = table.find(name); it != table.end()) return nb::borrow(it->second);
  // Stored before the table's reference is counted: if emplace throws, made still releases the
  // object and nothing is left behind.
  table.emplace(std::string(name), made.ptr());
  made.inc_ref();  // the table's reference, never dropped
  return made;
}

// The UTF-8 reading of name bytes, invalid sequences as U+FFFD.
nb::str utf8_lossy(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (s == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(s);
}

nb::bytes to_bytes(std::string_view b) { return nb::bytes(b.data(), b.size()); }
nb::bytes to_bytes(ByteView b) { return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// A name argument: bytes or bytearray, a sequence of ints 0 to 255, or a
// str (its UTF-8 form); otherwise the str conversion's TypeError.
std::string read_name(nb::handle obj) {
  PyObject* p = obj.ptr();
  if (PyBytes_Check(p)) return std::string(PyBytes_AS_STRING(p), static_cast<std::size_t>(PyBytes_GET_SIZE(p)));
  if (PyByteArray_Check(p)) {
    return std::string(PyByteArray_AS_STRING(p), static_cast<std::size_t>(PyByteArray_GET_SIZE(p)));
  }
  // A str is a sequence to Python too; it is kept out here so that it is read as UTF-8 text. The
  // list [84, 121] gives the name Ty.
  if (!PyUnicode_Check(p) && PySequence_Check(p)) {
    try {
      const auto bytes = extract_int_sequence<std::uint8_t>(obj, nullptr);
      return std::string(bytes.begin(), bytes.end());
    } catch (nb::python_error&) {
      // Falls through to the str reading, whose error is the one raised.
    }
  }
  return extract_str(obj, nullptr);
}

// ---- Python classes used by the conversions ---------------------------------

nb::object import_attr(const char* module, const char* name) {
  // Nothing is cached here: a repeated import finds the loaded module, and the attribute is read
  // afresh. A missing package therefore raises from the conversion that needs it, not when this
  // module is imported.
  return nb::module_::import_(module).attr(name);
}

nb::object make_objref(nb::handle doc, std::uint32_t objid) {
  // An unset doc handle is passed on as None. The generation number is not handed over here,
  // unlike in simple_to_py.
  return import_attr("pdfminer.pdftypes", "PDFObjRef")(doc.is_valid() ? doc : nb::none(), objid);
}

// ---- Core to Python ------------------------------------------------------------

std::uint64_t ref_key(const PDFObjRef& r) { return (std::uint64_t{r.objid} << 32) | r.genno; }

nb::object to_py(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited, const ToPyFlags& flags,
                 std::size_t depth);

// depth is the level of the values, not of the dict itself: to_py has already added one before
// calling. visited is shared by all the entries, so a reference resolved under one key gives None
// under a later one.
nb::dict dict_to_py(const PDFDict& dict, const PDFDocument& doc, VisitedRefs& visited, const ToPyFlags& flags,
                    std::size_t depth) {
  nb::dict out;
  for (const auto& [key, value] : dict) out[nb::str(key.data(), key.size())] = to_py(value, doc, visited, flags, depth);
  return out;
}

// Recursive step for values that belong to a document. The same visited set and flags go down
// through arrays, dicts, streams and resolved references, and each of these adds one to depth.
nb::object to_py(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited, const ToPyFlags& flags,
                 std::size_t depth) {
  // Too deep a value becomes None and the rest of the conversion goes on; a value exactly at the
  // limit is still converted.
  if (depth > limits::kMaxPyConversionDepth) return nb::none();
  switch (obj.kind()) {
    case PDFObjectKind::Null: return nb::none();
    case PDFObjectKind::Bool: return nb::bool_(*obj.as_bool());
    case PDFObjectKind::Int: return nb::int_(*obj.as_int());
    case PDFObjectKind::Real: return nb::float_(*obj.as_num());
    case PDFObjectKind::Name: {
      const std::string& name = *obj.name_ptr();
      // This literal is of the outside package's class, made by calling it; the interned objects
      // of this module come from simple_to_py and token_to_py instead.
      if (flags.name_as_psliteral) return name_to_psliteral(name);
      return nb::str(name.data(), name.size());
    }
    case PDFObjectKind::String: return to_bytes(ByteView(*obj.string_ptr()));
    case PDFObjectKind::Array: {
      const PDFArray& items = *obj.array_ptr();
      nb::list out;
      for (const PDFObject& item : items) out.append(to_py(item, doc, visited, flags, depth + 1));
      return out;
    }
    case PDFObjectKind::Dict: return dict_to_py(*obj.dict_ptr(), doc, visited, flags, depth + 1);
    case PDFObjectKind::Stream: return PyPDFStream::from_core(*obj.stream_ptr(), doc, visited, flags, depth + 1);
    case PDFObjectKind::Ref: {
      const PDFObjRef ref = *obj.as_ref();
      // Tested before visited is touched, so an unresolved reference can appear any number of
      // times and gives a PDFObjRef each time.
      if (!flags.resolve_refs) return make_objref(flags.py_doc, ref.objid);
      // The key is the object number shifted left by 32 bits, with the generation below it: object
      // 5, generation 0 gives 21474836480. Keys are not taken out again on the way back, so this
      // ends cycles and also turns a plain second occurrence into None: an array holding 5 0 R
      // twice yields the object, then None.
      if (!visited.insert(ref_key(ref)).second) return nb::none();
      auto target = doc.getobj(ref.objid);
      if (!target) return nb::none();
      // Following a reference costs a level too, so a long chain of references to references is
      // bounded by the depth limit.
      return to_py(*target, doc, visited, flags, depth + 1);
    }
  }
  return nb::none();
}

// Conversion without a document: nothing can be looked up, so references stay references and no
// visited set is needed. A stream gives None, the same as a null.
nb::object simple_to_py(const PDFObject& obj, std::size_t depth) {
  if (depth > limits::kMaxPyConversionDepth) return nb::none();
  switch (obj.kind()) {
    case PDFObjectKind::Null:
    case PDFObjectKind::Stream: return nb::none();
    case PDFObjectKind::Bool: return nb::bool_(*obj.as_bool());
    case PDFObjectKind::Int: return nb::int_(*obj.as_int());
    case PDFObjectKind::Real: return nb::float_(*obj.as_num());
    case PDFObjectKind::Name: return intern_psliteral(*obj.name_ptr());
    case PDFObjectKind::String: return to_bytes(ByteView(*obj.string_ptr()));
    case PDFObjectKind::Array: {
      nb::list out;
      for (const PDFObject& item : *obj.array_ptr()) out.append(simple_to_py(item, depth + 1));
      return out;
    }
    case PDFObjectKind::Dict: {
      nb::dict out;
      // The keys are interned literals, not strs as in dict_to_py. Literals are equal only when
      // they are the same object, so a lookup works with LIT of the name and not with a new
      // PSLiteral.
      for (const auto& [key, value] : *obj.dict_ptr()) out[intern_psliteral(key)] = simple_to_py(value, depth + 1);
      return out;
    }
    case PDFObjectKind::Ref: {
      const PDFObjRef ref = *obj.as_ref();
      // There is no document to attach, so the first argument is None; both the object number and
      // the generation are passed on.
      return import_attr("pdfminer.pdftypes", "PDFObjRef")(nb::none(), ref.objid, ref.genno);
    }
  }
  return nb::none();
}

// Tokens hold no references to follow, so depth alone bounds the recursion. Literals and keywords
// come out interned, which lets callers compare them by identity, but the keys of a dict are plain
// strs.
nb::object token_to_py(const PSToken& token, std::size_t depth) {
  if (depth > limits::kMaxPyConversionDepth) return nb::none();
  switch (token.kind()) {
    case PSTokenKind::Int: return nb::int_(*token.int_ptr());
    case PSTokenKind::Real: return nb::float_(*token.real_ptr());
    case PSTokenKind::Bool: return nb::bool_(*token.bool_ptr());
    case PSTokenKind::Literal: return intern_psliteral(*token.literal_ptr());
    case PSTokenKind::Keyword: return intern_pskeyword(token.keyword_ptr()->as_bytes());
    case PSTokenKind::String: return to_bytes(ByteView(*token.string_ptr()));
    case PSTokenKind::Array: {
      nb::list out;
      for (const PSToken& item : *token.array_ptr()) out.append(token_to_py(item, depth + 1));
      return out;
    }
    case PSTokenKind::Dict: {
      nb::dict out;
      for (const auto& [key, value] : *token.dict_ptr()) {
        out[nb::str(key.data(), key.size())] = token_to_py(value, depth + 1);
      }
      return out;
    }
  }
  return nb::none();
}

// ---- Python to core ------------------------------------------------------------

PDFObject from_py(nb::handle obj, std::size_t depth);

// Raises where the converters to Python would give None, so a Python value is not silently cut
// short. A list that contains itself ends here as well.
[[noreturn]] void too_deep() {
  PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while converting to a PDF object");
  throw nb::python_error();
}

// obj must be a dict: from_py has checked that, and py_dict_to_pdf_dict leaves it to its caller.
// depth is the dict's own level here, so one is added for each value, the other way round from
// dict_to_py.
PDFDict dict_from_py(nb::handle obj, std::size_t depth) {
  PDFDict out;
  const Py_ssize_t size = PyDict_Size(obj.ptr());
  out.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next hands out borrowed references and keeps its place in pos, which must start at 0
  // and not be changed in between.
  while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
    // Own both: converting the value may run Python code that changes the dict.
    const nb::object k = nb::borrow(key);
    const nb::object v = nb::borrow(value);
    std::string name = extract_str(k, nullptr);
    out.set(std::move(name), from_py(v, depth + 1));
    // Checked after each value and before PyDict_Next runs again, because pos means nothing once
    // entries have come or gone. Replacing the value of an existing key leaves the size alone and
    // is allowed.
    if (PyDict_Size(obj.ptr()) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      throw nb::python_error();
    }
  }
  return out;
}

// The length is read once. Items appended while an earlier item is converted are not seen, and a
// sequence that shrinks meanwhile raises its own error from PySequence_GetItem.
PDFObject sequence_from_py(nb::handle obj, std::size_t depth) {
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) throw nb::python_error();
  check_sequence_length(n);
  PDFArray out;
  out.reserve(sequence_reserve(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* item = PySequence_GetItem(obj.ptr(), k);
    if (item == nullptr) throw nb::python_error();
    // PySequence_GetItem returns a new reference; owning it keeps the item alive during its
    // conversion and releases it if that throws.
    const nb::object owned = nb::steal(item);
    out.push_back(from_py(owned, depth + 1));
  }
  return PDFObject(std::move(out));
}

// The order of the tests decides the result, since many Python values fit more than one of them.
// The specific types come first and the general sequence test last; what fits none raises
// TypeError.
PDFObject from_py(nb::handle obj, std::size_t depth) {
  if (depth > limits::kMaxPyConversionDepth) too_deep();
  PyObject* p = obj.ptr();
  if (p == Py_None) return PDFObject();
  if (const PyPDFStream* s = as_py_stream(obj)) return PDFObject(PDFStream(s->stream));
  // Before the integer test, because bool is a subclass of int and True would otherwise become the
  // integer 1.
  if (PyBool_Check(p)) return PDFObject(p == Py_True);
  if (auto v = try_int64(obj)) return PDFObject(*v);
  // A return of -1.0 is an error only when an exception is set, so a real -1.0 passes. An int
  // beyond 64 bits, such as 2**70, becomes a Real here; 10**400 is too large for a double and
  // falls through to the later tests.
  if (const double d = PyFloat_AsDouble(p); !(d == -1.0 && PyErr_Occurred())) return PDFObject(d);
  // The failed float conversion left its exception set; it must be gone before further Python
  // calls are made.
  PyErr_Clear();
  if (PyBytes_Check(p)) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(p));
    return PDFObject::string(Bytes(b, b + PyBytes_GET_SIZE(p)));
  }
  // Matches the module's own names and also any object whose name attribute is bytes or str. It
  // comes before the dict and sequence tests, so a dict or list subclass with such an attribute is
  // taken as a name.
  if (auto name = psliteral_name(obj)) return PDFObject::name(std::move(*name));
  // A str becomes a PDF name and bytes a PDF string, which mirrors to_py, where names come out as
  // str and strings as bytes.
  if (PyUnicode_Check(p)) return PDFObject::name(extract_str(obj, nullptr));
  if (PyDict_Check(p)) return PDFObject(dict_from_py(obj, depth));
  if (is_sequence(obj)) return sequence_from_py(obj, depth);
  raise_type_error("unsupported PDF object type");
}

}  // namespace

// ---- Public conversions ------------------------------------------------------------

nb::object intern_psliteral(std::string_view name) { return intern<PyPSLiteral>(literal_table(), name); }
nb::object intern_pskeyword(std::string_view name) { return intern<PyPSKeyword>(keyword_table(), name); }

// visited belongs to the caller and keeps its entries between calls: a reference resolved in one
// call gives None in the next one made with the same set. depth starts again at 0.
nb::object pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited,
                                     bool name_as_psliteral, bool resolve_refs, nb::handle py_doc) {
  return to_py(obj, doc, visited, ToPyFlags{name_as_psliteral, resolve_refs, py_doc}, 0);
}

nb::object pdf_object_to_py(const PDFObject& obj, const PDFDocument& doc, VisitedRefs& visited) {
  // Names come out as str and references are resolved, so to_py makes no PDFObjRef and the
  // document handle can stay unset.
  return to_py(obj, doc, visited, ToPyFlags{false, true, nb::handle()}, 0);
}

nb::object pdf_object_to_py_simple(const PDFObject& obj) { return simple_to_py(obj, 0); }

nb::object pstoken_to_py(const PSToken& token) { return token_to_py(token, 0); }

nb::dict pdf_dict_to_py(const PDFDict& dict, const PDFDocument& doc, const ToPyFlags& flags) {
  nb::dict out;
  for (const auto& [key, value] : dict) {
    // A new set for each entry, so two keys that point at the same object both get its value; with
    // one shared set the second would be None.
    VisitedRefs visited;
    out[nb::str(key.data(), key.size())] = to_py(value, doc, visited, flags, 0);
  }
  return out;
}

// For a caller already inside a conversion: it passes on its own visited set and depth, so cycles
// and nesting are still counted from the outermost value.
nb::dict pdf_dict_to_py_nested(const PDFDict& dict, const PDFDocument& doc, VisitedRefs& visited,
                               const ToPyFlags& flags, std::size_t depth) {
  return dict_to_py(dict, doc, visited, flags, depth);
}

PDFObject py_to_pdf_object(nb::handle obj) { return from_py(obj, 0); }

PDFDict py_dict_to_pdf_dict(nb::handle dict) { return dict_from_py(dict, 0); }

// Only the outermost object is asked to resolve itself; items inside the result go through
// from_py, which doesn't call resolve.
PDFObject py_to_pdf_object_resolving_refs(nb::handle obj) {
  PyObject* resolve = PyObject_GetAttrString(obj.ptr(), "resolve");
  if (resolve == nullptr) {
    // Only a missing attribute means that the object is not a reference; another error, such as
    // one raised by a property, goes to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return from_py(obj, 0);
  }
  const nb::object method = nb::steal(resolve);
  PyObject* resolved = PyObject_CallNoArgs(resolve);
  if (resolved == nullptr) {
    // A resolve that raises is not an error here: its exception is dropped and the object itself
    // is converted, which may then raise for its type.
    PyErr_Clear();
    return from_py(obj, 0);
  }
  const nb::object owned = nb::steal(resolved);
  return from_py(owned, 0);
}

std::optional<std::string> psliteral_name(nb::handle obj) {
  std::string* name = nullptr;
  // None casts to a null pointer without failing, hence the second test. The pointer taken here
  // leads into the Python object, so it is good only while obj is alive; the name is copied out
  // before returning.
  if (PyPSLiteral* lit = nullptr; nb::try_cast<PyPSLiteral*>(obj, lit) && lit != nullptr) name = &lit->name;
  if (PyPSKeyword* kw = nullptr; name == nullptr && nb::try_cast<PyPSKeyword*>(obj, kw) && kw != nullptr) {
    name = &kw->name;
  }
  if (name != nullptr) return std::string(utf8_lossy(*name).c_str());
  // Reached for objects of other classes, such as the outside package's literals. Whatever error
  // reading the attribute raises is cleared and means that this is not a name.
  PyObject* attr = PyObject_GetAttrString(obj.ptr(), "name");
  if (attr == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  const nb::object value = nb::steal(attr);
  if (PyBytes_Check(attr)) {
    return std::string(utf8_lossy(std::string_view(PyBytes_AS_STRING(attr),
                                                    static_cast<std::size_t>(PyBytes_GET_SIZE(attr))))
                           .c_str());
  }
  if (PyUnicode_Check(attr)) {
    Py_ssize_t n = 0;
    // Fails for a str without a UTF-8 form, such as one with a lone surrogate, which then counts
    // as no name. The buffer belongs to the str, so it is copied while value still holds it.
    const char* s = PyUnicode_AsUTF8AndSize(attr, &n);
    if (s == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(s, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

nb::object name_to_psliteral(std::string_view name) {
  // The name is handed over as bytes, so one that is not valid UTF-8 arrives unchanged.
  return import_attr("pdfminer.psparser", "PSLiteral")(to_bytes(name));
}

// ---- Registration ------------------------------------------------------------

void register_name_classes(nb::module_& m) {
  const auto repr = [](const std::string& name) { return nb::str("/{}").format(utf8_lossy(name)); };
  // Must run before the first name is interned, since nb::cast can't make an object of an
  // unregistered class. The constructor reads its argument first, so a wrong type raises before
  // the C++ object exists.
  nb::class_<PyPSLiteral>(m, "PSLiteral",
                         "A PostScript name literal such as /Type.\n\n"
                         "PSLiteral(name) makes a new object each time; LIT(name) gives the one shared\n"
                         "object of a name, which is what parsed files hold. Two literals are equal only\n"
                         "when they are the same object. name is the name as bytes; repr() shows '/' and\n"
                         "the name read as UTF-8.\n\n" QUARNEL_DOC_PS_NAME QUARNEL_DOC_RAISES_PS_NAME)
      .def(
          "__init__", [](PyPSLiteral* self, nb::handle name) { new (self) PyPSLiteral{read_name(name)}; },
          "name"_a.none(), nb::sig("def __init__(self, name)"))
      .def_prop_ro(
          "name", [](const PyPSLiteral& self) { return to_bytes(std::string_view(self.name)); },
          "The name as bytes.")
      .def("__repr__", [repr](const PyPSLiteral& self) { return repr(self.name); });
  // A C++ type of its own, although it holds the same field: the type is what intern and
  // psliteral_name go by to tell a keyword from a literal.
  nb::class_<PyPSKeyword>(m, "PSKeyword",
                         "A PostScript keyword such as obj or BT.\n\n"
                         "PSKeyword(name) makes a new object each time; KWD(name) gives the one shared\n"
                         "object of a name, which is what parsers return. Two keywords are equal only\n"
                         "when they are the same object. name is the name as bytes; repr() shows '/' and\n"
                         "the name read as UTF-8, as for a literal.\n\n" QUARNEL_DOC_PS_NAME QUARNEL_DOC_RAISES_PS_NAME)
      .def(
          "__init__", [](PyPSKeyword* self, nb::handle name) { new (self) PyPSKeyword{read_name(name)}; },
          "name"_a.none(), nb::sig("def __init__(self, name)"))
      .def_prop_ro(
          "name", [](const PyPSKeyword& self) { return to_bytes(std::string_view(self.name)); },
          "The name as bytes.")
      .def("__repr__", [repr](const PyPSKeyword& self) { return repr(self.name); });
}

void register_name_functions(nb::module_& m) {
  // none() lets None reach the lambda, so it is refused by read_name like other wrong types. A str
  // and its UTF-8 bytes give the same table key and therefore the same object.
  m.def(
      "LIT", [](nb::handle name) { return intern_psliteral(read_name(name)); }, "name"_a.none(),
      nb::sig("def LIT(name)"),
      "The shared PSLiteral for a name.\n\n"
      "Every call with the same name gives the same object (LIT('Type') is LIT(b'Type')),\n"
      "kept for the life of the process; the parsers hand out these objects too.\n\n"
      QUARNEL_DOC_PS_NAME "Returns:\n    PSLiteral.\n\n" QUARNEL_DOC_RAISES_PS_NAME);
  m.def(
      "KWD", [](nb::handle name) { return intern_pskeyword(read_name(name)); }, "name"_a.none(),
      nb::sig("def KWD(name)"),
      "The shared PSKeyword for a name.\n\n"
      "Every call with the same name gives the same object (KWD('obj') is KWD(b'obj')),\n"
      "kept for the life of the process; the parsers hand out these objects too.\n\n"
      QUARNEL_DOC_PS_NAME "Returns:\n    PSKeyword.\n\n" QUARNEL_DOC_RAISES_PS_NAME);
  m.def(
      "decode_text",
      [](nb::handle data) {
        auto held = HeldBuffer::get(data, BufferItems::UnsignedBytes);
        if (!held) {
          raise_type_error("decode_text expects bytes-like object");
        }
        // Copied while the interpreter lock is held: once it is released, other threads may write
        // to a bytearray that is still being decoded.
        const Bytes copy = held->copy();
        std::string text;
        {
          // No Python object may be touched in this block. Its end takes the lock back before the
          // str is made, and text is declared outside so that the result outlives it.
          const Unlocked unlocked;
          text = decode_text(ByteView(copy));
        }
        return nb::str(text.data(), text.size());
      },
      "data"_a.none(), nb::sig("def decode_text(data)"),
      "Decode a PDF text string: UTF-16BE after a byte order mark, else PDFDocEncoding.\n\n"
      "Args:\n"
      "    data (bytes-like): the string's bytes (bytes, bytearray, a memoryview of bytes).\n"
      "        Starting with FE FF, the rest is read as UTF-16 big-endian (a lone surrogate\n"
      "        gives U+FFFD, an odd last byte is dropped); else each byte is one character of\n"
      "        PDFDocEncoding.\n\n"
      "Returns:\n    str.\n\n"
      "Raises:\n"
      "    TypeError: data not a buffer of unsigned bytes, a str included (\"decode_text expects\n"
      "        bytes-like object\").\n");
  m.def(
      "isnumber",
      [](nb::handle obj) {
        // The same two number tests as in from_py. The integer test answers first; the float test
        // then adds floats, objects with __float__ and ints beyond 64 bits that a double can still
        // hold.
        if (try_int64(obj)) return true;
        const double d = PyFloat_AsDouble(obj.ptr());
        const bool number = !(d == -1.0 && PyErr_Occurred());
        // Needed after a failed conversion, because returning a bool with an exception still set
        // is an error in Python; without one it does nothing.
        PyErr_Clear();
        return number;
      },
      "obj"_a.none(), nb::sig("def isnumber(obj)"),
      "Whether the object is an int or a float.\n\n"
      "Args:\n"
      "    obj (any): the value. An int (bool included), a float and any object with\n"
      "        __index__ or __float__ are numbers, but not an int too large for a float\n"
      "        (10**400); a str is not, whatever it holds.\n\n"
      "Returns:\n    bool. Nothing is raised.\n");
}

// Interned rather than newly made, so each constant is the very object token_to_py returns for
// that keyword and can be compared with "is". PSKeyword must be registered by then.
void register_keyword_constants(nb::module_& m) {
  m.attr("KEYWORD_PROC_BEGIN") = intern_pskeyword("{");
  m.attr("KEYWORD_PROC_END") = intern_pskeyword("}");
  m.attr("KEYWORD_ARRAY_BEGIN") = intern_pskeyword("[");
  m.attr("KEYWORD_ARRAY_END") = intern_pskeyword("]");
  m.attr("KEYWORD_DICT_BEGIN") = intern_pskeyword("<<");
  m.attr("KEYWORD_DICT_END") = intern_pskeyword(">>");
}

}  // namespace quarnel::py
