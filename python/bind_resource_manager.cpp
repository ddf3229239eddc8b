// The PDFResourceManager class: the interpreter's font-id allocation, the
// same id for the same object number while caching is on.
#include <Python.h>

#include <optional>

#include "bindings.hpp"
#include "convert.hpp"
#include "quarnel/interp/resource_manager.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// Holds the core manager that hands out font ids, so ids already given live as long as the Python
// object and separate managers share nothing. A get_font call first settles on an object number,
// from its first argument or else from the spec's attribute, and passes the core either that
// number or an empty optional.
struct PyPDFResourceManager {
  PDFResourceManager inner;
};

// The spec's own `objid` attribute as an object number; nothing when it is
// missing, not an unsigned integer, or 0.
std::optional<std::uint64_t> spec_objid(nb::handle spec) {
  PyObject* attr = PyObject_GetAttrString(spec.ptr(), "objid");
  if (attr == nullptr) {
    // Whatever the attribute read raised is dropped, not just AttributeError. Left pending, it
    // would surface as an error from a call that otherwise succeeds.
    PyErr_Clear();
    return std::nullopt;
  }
  // Takes over the new reference from the attribute read, so it is released on each return below.
  const nb::object value = nb::steal(attr);
  auto id = try_uint64(value);
  if (id && *id == 0) return std::nullopt;
  return id;
}

}  // namespace

void register_resource_manager(nb::module_& m) {
  nb::class_<PyPDFResourceManager>(m, "PDFResourceManager",
                                   "Font ids for the fonts of a document.\n\n"
                                   "Args:\n"
                                   "    caching (bool, default True): give the same font id to every request for\n"
                                   "        one object number; False gives a new id at each request.\n")
      .def(
          "__init__",
          [](PyPDFResourceManager* self, nb::handle caching) {
            // The argument is converted before the placement new runs, so a bad value raises with
            // no manager built.
            new (self) PyPDFResourceManager{PDFResourceManager(extract_bool(caching, "caching"))};
          },
          "caching"_a.none() = true, nb::sig("def __init__(self, caching=True)"))
      .def_prop_ro(
          "caching", [](const PyPDFResourceManager& self) { return self.inner.caching(); },
          "Whether font ids are cached by object number.")
      .def(
          "get_font",
          [](PyPDFResourceManager& self, nb::handle objid, nb::handle spec) {
            std::optional<std::uint64_t> id;
            if (!objid.is_none()) id = extract_int<std::uint64_t>(objid, "objid");
            // With objid 7 the spec is never touched. With None and a spec whose objid is 12, id
            // becomes 12. With 0 and no usable attribute, the 0 is replaced by an empty optional,
            // so the core never receives 0 as a number.
            if (!id || *id == 0) id = spec_objid(spec);
            return self.inner.get_font_id(id);
          },
          "objid"_a.none(), "spec"_a.none(), nb::sig("def get_font(self, objid, spec)"),
          "The font id for an object number (or the font dictionary's objid).\n\n"
          "Ids count from 1; without an object number, or without caching, every call gives a\n"
          "new one.\n\n"
          "Args:\n"
          "    objid (int or None): the font's object number, 0 or more; None or 0 takes spec's\n"
          "        objid attribute instead.\n"
          "    spec (any): the font dictionary, or any object; only its objid attribute is read,\n"
          "        and only when objid is None or 0 (one that is missing or not a positive int\n"
          "        counts as no object number).\n\n"
          "Returns:\n    int: the font id.\n\n"
          "Raises:\n"
          "    TypeError, OverflowError: objid not an int or None, or negative.\n");
}

}  // namespace quarnel::py
