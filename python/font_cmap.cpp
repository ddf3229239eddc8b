/*
 * Exposes the core's character maps to Python as five final classes: three code-to-CID maps, a
 * CID-to-text map, and a class of static functions that finds maps by name. Maps come either from
 * those functions or from dyn_cmap_to_py, and each wrapper holds its own core map, which does the
 * decoding and lookups. The dict views are built from that data on first access and then kept in
 * the wrapper. Because those dicts are handed out and can be changed by callers, the wrappers
 * holding them take part in Python's garbage collection. Decoding never reads the dicts, so a
 * caller's change to one does not affect it.
 */
#include "font_cmap.hpp"

#include <Python.h>

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cmap_loader.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "errors.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// Both caches start as null objects, which cached() takes to mean "not built yet". A new Python
// field here must also be named in cmap_slots, or the collector cannot see cycles through it.
struct PyCMap {
  CMap inner;
  nb::object attrs_cache;
  nb::object code2cid_cache;
};

struct PyIdentityCMap {
  IdentityCMap inner;
};

struct PyIdentityCMapByte {
  IdentityCMapByte inner;
};

// The content is held twice: inner answers get_unichr, while cid2unichr_data supplies the pairs
// for the dict view. Both must come from the same load, as in get_unicode_map, for the two to
// agree.
struct PyUnicodeMap {
  UnicodeMap inner;
  std::map<std::uint32_t, std::string> cid2unichr_data;
  nb::object cid2unichr_cache;
};

// Holds nothing and gets no __init__ binding, so it serves only as a namespace for the static
// functions.
struct PyCMapDB {};

// Removes every NUL, not just trailing ones, so a name with a NUL inside "Identity-H" still
// compares equal to it. Only the two get_ functions use this; the is_ functions test the name as
// given.
std::string without_nul(std::string name) {
  std::erase(name, '\0');
  return name;
}

template <class Cids>
nb::tuple cids_to_py(const Cids& cids) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(cids.size()));
  if (t == nullptr) throw nb::python_error();
  // The tuple is owned before it is filled, so a throw in the loop releases it along with the
  // items already set. Slots not yet filled are null, which tuple deallocation accepts.
  nb::tuple out = nb::steal<nb::tuple>(t);
  for (std::size_t i = 0; i < cids.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLong(cids[i]);
    if (v == nullptr) throw nb::python_error();
    // Takes over the reference to v, so there is no release here. The macro does no checks and
    // suits only a new tuple that nobody else has seen.
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), v);
  }
  return out;
}

// Puts `cid` at the path of `code` in the nested dict `root`. An empty code
// inserts nothing; a byte on the way that holds a CID instead of a dict
// raises TypeError.
void insert_code2cid(nb::dict root, ByteView code, std::uint32_t cid) {
  if (code.empty()) return;
  nb::dict current = root;
  // Walks all bytes but the last, making dicts where they are missing. For code 81 40 with CID
  // 633, this loop enters or creates the dict under 0x81, and the line after the loop stores 633
  // under 0x40. A one-byte code skips the loop and goes straight into root.
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    const nb::int_ key(code[i]);
    PyObject* next = PyDict_GetItemWithError(current.ptr(), key.ptr());
    if (next == nullptr) {
      // Null means either a missing key or a failed lookup; only the pending error tells them
      // apart.
      if (PyErr_Occurred()) throw nb::python_error();
      nb::dict fresh;
      current[key] = fresh;
      current = fresh;
      continue;
    }
    if (!PyDict_Check(next)) raise_wrong_kind(next, "PyDict", nullptr);
    // The lookup gave a borrowed reference, so current takes one of its own before moving down.
    current = nb::borrow<nb::dict>(next);
  }
  current[nb::int_(code.back())] = nb::int_(cid);
}

// Counts the codes ranges expand to, refusing more than one call may create.
struct ExpansionBudget {
  std::size_t used = 0;
  // Called with the size of a range before any of it is inserted, so a huge range is refused
  // without first filling memory. The total runs over all ranges of one build, and reaching the
  // limit exactly is still allowed. Codes are counted as they are expanded, so overlapping ranges
  // count twice.
  void take(std::size_t n) {
    used += n;
    if (used > limits::kMaxPyExpandedEntries) {
      raise_value_error(fmt::format("code2cid would expand to more than {} codes", limits::kMaxPyExpandedEntries));
    }
  }
};

// Enters the explicit codes first, then expands the ranges. The explicit codes are not charged to
// the budget, since they already exist one by one in the map. Any exception drops the partly built
// dict, and cached() then stores nothing.
nb::dict build_code2cid(const CMap& cmap) {
  nb::dict out;
  for (const auto& [code, cid] : cmap.explicit_mappings()) insert_code2cid(out, code, cid);
  ExpansionBudget budget;
  for (const CidRange& r : cmap.range_entries()) {
    if (r.start.size() == 1 && r.end.size() == 1) {
      // A reversed range is skipped before its size is computed, because the unsigned subtraction
      // below would wrap to a huge count.
      if (r.start[0] > r.end[0]) continue;
      // Both ends belong to the range: 0x20 to 0x7E takes 0x7E - 0x20 + 1 = 95 codes.
      budget.take(std::size_t{r.end[0]} - r.start[0] + 1);
      // The counter is wider than a byte on purpose. For a range ending at 0xFF, a one-byte
      // counter would wrap to 0 and the loop would not end.
      for (unsigned b = r.start[0]; b <= r.end[0]; ++b) {
        const std::uint8_t code[1] = {static_cast<std::uint8_t>(b)};
        // CIDs rise in step with the codes: in a range starting at 0x20 with CID 1, code 0x41 gets
        // 1 + 33 = 34.
        insert_code2cid(out, code, r.cid_start + (b - r.start[0]));
      }
    } else if (r.start.size() == 2 && r.end.size() == 2) {
      // Reads the two bytes big-endian, so 81 40 becomes 0x8140 and numeric order matches byte
      // order.
      const unsigned s = (unsigned{r.start[0]} << 8) | r.start[1];
      const unsigned e = (unsigned{r.end[0]} << 8) | r.end[1];
      if (s > e) continue;
      budget.take(std::size_t{e} - s + 1);
      // Counts straight through the 16-bit values, so the low byte carries into the high one: 81
      // FF is followed by 82 00. A range from 81 40 to 82 7E therefore has 0x827E - 0x8140 + 1 =
      // 319 codes, with CIDs running on without a gap.
      for (unsigned v = s; v <= e; ++v) {
        const std::uint8_t code[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
        insert_code2cid(out, code, r.cid_start + (v - s));
      }
    } else {
      // Ranges of other lengths, or with ends of unequal length, are not expanded: their start
      // code alone is entered and counted as one.
      budget.take(1);
      insert_code2cid(out, r.start, r.cid_start);
    }
  }
  return out;
}

// A cached view: built on first access, then the same object every time.
// The interpreter lock, held throughout, keeps two builds from racing; a
// failed build caches nothing.
template <class Build>
nb::object cached(nb::object& cache, Build&& build) {
  if (!cache.is_valid()) {
    nb::object made = build();
    // Building may have run code that filled the cache first; keep that one.
    if (!cache.is_valid()) cache = std::move(made);
  }
  return cache;
}

// Tells the collector which Python objects an instance refers to. A cycle is easy to make, since
// the dicts are handed out: m.attrs["self"] = m is enough. The type is visited as well, because an
// instance of a heap type holds a reference to it.
template <class T, auto... Caches>
int traverse_caches(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // The collector may run after the instance is allocated but before __init__ has built the C++
  // value; its fields must not be read then.
  if (!nb::inst_ready(self)) return 0;
  T* p = nb::inst_ptr<T>(self);
  // Caches not built yet give null pointers, which Py_VISIT passes over. The macro returns from
  // this function itself when the visitor reports a nonzero result.
  for (PyObject* o : {(p->*Caches).ptr()...}) Py_VISIT(o);
  return 0;
}

// Breaks cycles by dropping the cached dicts. Each field is emptied before its old reference is
// released, because the release can run other code that comes back to this object and must find a
// null cache, not a dying dict. The core map stays, so a later access could build the view again.
template <class T, auto... Caches>
int clear_caches(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  T* p = nb::inst_ptr<T>(self);
  (nb::object(std::exchange(p->*Caches, nb::object())), ...);
  return 0;
}

// Names the same fields for traversal and clearing, and the two lists must stay in step. The
// identity classes hold no Python objects and need no such slots. The zero entry ends the table.
PyType_Slot cmap_slots[] = {
    {Py_tp_traverse,
     reinterpret_cast<void*>(traverse_caches<PyCMap, &PyCMap::attrs_cache, &PyCMap::code2cid_cache>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_caches<PyCMap, &PyCMap::attrs_cache, &PyCMap::code2cid_cache>)},
    {0, nullptr}};
PyType_Slot unicode_map_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_caches<PyUnicodeMap, &PyUnicodeMap::cid2unichr_cache>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_caches<PyUnicodeMap, &PyUnicodeMap::cid2unichr_cache>)},
    {0, nullptr}};

// Makes a new dict with keys and values converted to str; changing it leaves the core map's
// attributes alone.
template <class Attrs>
nb::dict attrs_to_py(const Attrs& attrs) {
  nb::dict out;
  for (const auto& [k, v] : attrs) out[to_py_str(k)] = to_py_str(v);
  return out;
}

// Takes the map by value and moves it into the wrapper, with both caches null so that the views
// are built only if asked for.
nb::object new_cmap(CMap cmap) { return nb::cast(PyCMap{std::move(cmap), nb::object(), nb::object()}); }

}  // namespace

// Tries the two identity forms first; what remains must hold a full CMap, since the last line
// dereferences it without a test. The map is copied into the wrapper, so the Python object does
// not depend on the lifetime of cmap.
nb::object dyn_cmap_to_py(const DynCMap& cmap) {
  if (const IdentityCMap* m = cmap.identity()) return nb::cast(PyIdentityCMap{*m});
  if (const IdentityCMapByte* m = cmap.identity_byte()) return nb::cast(PyIdentityCMapByte{*m});
  return new_cmap(*cmap.cmap());
}

// Binds the classes to the module. Most arguments arrive as plain handles and are converted inside
// the functions, with .none() letting None through as well, so that wrong types meet this module's
// converters and their messages instead of nanobind's overload error.
void register_cmap_classes(nb::module_& m) {
  nb::class_<PyCMap>(m, "CMap", nb::is_final(), nb::type_slots(cmap_slots),
                    "A code-to-CID map.\n\n"
                    "CMap() is an empty map: no codes, no attributes, horizontal. Maps with content\n"
                    "come from CMapDB.get_cmap(name) and PDFCIDFont.cmap; no method changes a map.\n"
                    "attrs (dict of str) holds CMapName, and WMode '1' for a vertical map; code2cid\n"
                    "is the map as nested dicts, byte by byte ({0x81: {0x40: 633}}), built on first\n"
                    "use (ValueError past 2**20 codes, TypeError where a code is the start of a\n"
                    "longer one). Both are the same dict at every access.")
      .def("__init__", [](PyCMap* self) { new (self) PyCMap{}; }, nb::sig("def __init__(self)"))
      .def(
          "decode",
          [](const PyCMap& self, nb::handle data) {
            return cids_to_py(self.inner.decode(bytes_from_py(data, "CMap.decode")));
          },
          "data"_a.none(), nb::sig("def decode(self, data)"),
          "The CIDs of a byte string.\n\n"
          "At each position the longest code (4 bytes down to 1) the map has is taken, an\n"
          "explicit code before a range; a byte that starts no code is skipped.\n\n"
          QUARNEL_DOC_CMAP_DECODE("CMap.decode"))
      .def_prop_ro("attrs",
                   [](PyCMap& self) { return cached(self.attrs_cache, [&] { return attrs_to_py(self.inner.attrs()); }); })
      .def_prop_ro("code2cid",
                   [](PyCMap& self) { return cached(self.code2cid_cache, [&] { return build_code2cid(self.inner); }); })
      .def("__repr__", [](const PyCMap& self) {
        // The name is optional: a map without one, such as CMap(), shows as "<CMap: ?>".
        const auto name = self.inner.name();
        return to_py_str(fmt::format("<CMap: {}>", name ? *name : std::string_view("?")));
      });

  nb::class_<PyIdentityCMap>(m, "IdentityCMap", nb::is_final(),
                            "Two bytes per code, the code is the CID.\n\n"
                            "The map of the names Identity-H, Identity-V, DLIdent-H and DLIdent-V.\n\n"
                            QUARNEL_DOC_VERTICAL)
      .def(
          "__init__",
          [](PyIdentityCMap* self, nb::handle vertical) {
            // Constructs in the storage nanobind has allocated. The argument is converted first,
            // so if that throws, no value has been built and the instance stays unready.
            new (self) PyIdentityCMap{IdentityCMap(extract_bool(vertical, "vertical"))};
          },
          "vertical"_a.none() = false, nb::sig("def __init__(self, vertical=False)"))
      .def(
          "decode",
          [](const PyIdentityCMap& self, nb::handle data) {
            return cids_to_py(self.inner.decode(bytes_from_py(data, "IdentityCMap.decode")));
          },
          "data"_a.none(), nb::sig("def decode(self, data)"),
          "The CIDs of a byte string.\n\n"
          "Each two bytes, read big-endian, are one CID (b'\\x00\\x41' gives 65); an odd last byte\n"
          "is dropped.\n\n" QUARNEL_DOC_CMAP_DECODE("IdentityCMap.decode"));

  nb::class_<PyIdentityCMapByte>(m, "IdentityCMapByte", nb::is_final(),
                                "One byte per code, the byte is the CID.\n\n"
                                "The map of the names OneByteIdentityH and OneByteIdentityV.\n\n"
                                QUARNEL_DOC_VERTICAL)
      .def(
          "__init__",
          [](PyIdentityCMapByte* self, nb::handle vertical) {
            new (self) PyIdentityCMapByte{IdentityCMapByte(extract_bool(vertical, "vertical"))};
          },
          "vertical"_a.none() = false, nb::sig("def __init__(self, vertical=False)"))
      .def(
          "decode",
          [](const PyIdentityCMapByte& self, nb::handle data) {
            return cids_to_py(self.inner.decode(bytes_from_py(data, "IdentityCMapByte.decode")));
          },
          "data"_a.none(), nb::sig("def decode(self, data)"),
          "The CIDs of a byte string.\n\n"
          "Each byte is one CID.\n\n" QUARNEL_DOC_CMAP_DECODE("IdentityCMapByte.decode"));

  nb::class_<PyUnicodeMap>(m, "UnicodeMap", nb::is_final(), nb::type_slots(unicode_map_slots),
                           "A CID-to-text map.\n\n"
                           "UnicodeMap() is an empty map; maps with content come from\n"
                           "CMapDB.get_unicode_map(name). cid2unichr is the map as a dict (int to str),\n"
                           "the same dict at every access.")
      .def("__init__", [](PyUnicodeMap* self) { new (self) PyUnicodeMap{}; }, nb::sig("def __init__(self)"))
      .def(
          "get_unichr",
          [](const PyUnicodeMap& self, nb::handle cid) -> nb::object {
            const auto text = self.inner.get_unichr(extract_int<std::uint32_t>(cid, "cid"));
            // Tests whether there is a result, not whether the text is empty, so a CID mapped to
            // empty text would give '' and not None.
            if (!text) return nb::none();
            return to_py_str(*text);
          },
          "cid"_a.none(), nb::sig("def get_unichr(self, cid)"),
          "The text of a CID, or None.\n\n"
          "Args:\n" QUARNEL_DOC_CID
          "\nReturns:\n"
          "    str, or None when the map has no text for the CID.\n\n" QUARNEL_DOC_RAISES_CID)
      .def_prop_ro("cid2unichr",
                   [](PyUnicodeMap& self) {
                     return cached(self.cid2unichr_cache, [&] {
                       nb::dict out;
                       // The pairs sit in an ordered map, so the dict lists its CIDs in ascending
                       // order.
                       for (const auto& [cid, text] : self.cid2unichr_data) out[nb::int_(cid)] = to_py_str(text);
                       return out;
                     });
                   })
      .def("__repr__", [](const PyUnicodeMap& self) {
        const auto& attrs = self.inner.attrs();
        const auto it = attrs.find("CMapName");
        // Both branches give a string_view; the one into the attributes stays valid because attrs
        // is still in scope while the text is formatted.
        return to_py_str(fmt::format("<UnicodeMap: {}>", it == attrs.end() ? std::string_view("?") : it->second));
      });

  nb::class_<PyCMapDB>(m, "CMapDB", nb::is_final(),
                       "Predefined CMaps by name and the rules on CMap names.\n\n"
                       "Its functions are called on the class (CMapDB.get_cmap('UniGB-UCS2-H')); it makes\n"
                       "no objects. The maps of the CJK character collections are read from the files\n"
                       "<name>.json.gz and to-unicode-<name>.json.gz (gzip-compressed JSON) in the\n"
                       "folder the environment variable CMAP_PATH names (else /usr/share/pdfminer/),\n"
                       "then in the cmap folder beside the pdfminer package; each call reads the file\n"
                       "again.")
      .def_static(
          "get_cmap",
          [](nb::handle name) -> nb::object {
            // NULs go before the identity tests, so that these and the file lookup work on the
            // same name.
            const std::string n = without_nul(extract_str(name, "name"));
            // The identity names must be caught before load_cmap, which would look for a data
            // file. Identity-V is recognised here and gives a vertical map; Identity-H gives a
            // horizontal one.
            if (CMapDB::is_identity_cmap(n)) return nb::cast(PyIdentityCMap{IdentityCMap(CMapDB::is_vertical(n))});
            if (CMapDB::is_identity_cmap_byte(n)) {
              return nb::cast(PyIdentityCMapByte{IdentityCMapByte(CMapDB::is_vertical(n))});
            }
            // Each call wraps a newly loaded map, so two calls with one name return separate
            // objects whose attrs and code2cid dicts are not shared.
            return new_cmap(cmap_loader::load_cmap(n));
          },
          "name"_a.none(), nb::sig("def get_cmap(name)"),
          "The CMap of that name.\n\n"
          "Args:\n"
          "    name (str): the CMap name, NUL characters left out. Identity-H, Identity-V,\n"
          "        DLIdent-H and DLIdent-V give an IdentityCMap, OneByteIdentityH and\n"
          "        OneByteIdentityV an IdentityCMapByte (vertical for the names ending in V),\n"
          "        without reading a file; any other name is read from its data file. A name\n"
          "        holding a path separator or '..' is not found.\n\n"
          "Returns:\n"
          "    CMap, IdentityCMap or IdentityCMapByte. A CMap is vertical when its file says so\n"
          "    (IS_VERTICAL), else when its name ends in V.\n\n"
          "Raises:\n"
          "    TypeError: name not a str.\n"
          "    KeyError: no data file for the name (\"CMap not found: <name>\").\n"
          "    ValueError: a file that cannot be read or is not a CMap (\"failed to open ...\",\n"
          "        \"failed to parse ...\", \"CODE2CID missing from CMap data\", ...).\n"
          "    ImportError: the pdfminer package cannot be imported (the search needs its folder).\n")
      .def_static(
          "get_unicode_map",
          [](nb::handle name, nb::handle vertical) {
            // The name is converted before vertical, so when both are of the wrong type the error
            // is about the name.
            const std::string n = without_nul(extract_str(name, "name"));
            cmap_loader::LoadedUnicodeMap loaded = cmap_loader::load_unicode_map(n, extract_bool(vertical, "vertical"));
            // The lookup map and its pairs are moved out of the same load result, which keeps
            // get_unichr and cid2unichr consistent; loaded is not used afterwards.
            return nb::cast(PyUnicodeMap{std::move(loaded.map), std::move(loaded.pairs), nb::object()});
          },
          "name"_a.none(), "vertical"_a.none() = false, nb::sig("def get_unicode_map(name, vertical=False)"),
          "The Unicode map of that CMap name.\n\n"
          "Args:\n"
          "    name (str): the name of a character collection's CMap, NUL characters left out;\n"
          "        its map is read from the file to-unicode-<name>.json.gz (the identity names\n"
          "        too: there is no built-in map).\n"
          "    vertical (bool, default False): read the file's table for vertical writing\n"
          "        (CID2UNICHR_V) instead of the horizontal one (CID2UNICHR_H); the map's attrs\n"
          "        then hold WMode '1'.\n\n"
          "Returns:\n    UnicodeMap.\n\n"
          "Raises:\n"
          "    TypeError: name not a str, or vertical not a bool.\n"
          "    KeyError: no data file for the name (\"CMap not found: to-unicode-<name>\").\n"
          "    ValueError: a file that cannot be read or lacks the table (\"CID2UNICHR_H missing\n"
          "        from Unicode map\", ...).\n"
          "    ImportError: the pdfminer package cannot be imported.\n")
      .def_static(
          "is_vertical", [](nb::handle name) { return CMapDB::is_vertical(extract_str(name, "name")); },
          "name"_a.none(), nb::sig("def is_vertical(name)"),
          "Whether a CMap name is that of a vertical map.\n\n"
          QUARNEL_DOC_CMAP_NAME_RULE("True when the name ends in V ('UniJIS-UCS2-V'); False for ''."))
      .def_static(
          "is_identity_cmap", [](nb::handle name) { return CMapDB::is_identity_cmap(extract_str(name, "name")); },
          "name"_a.none(), nb::sig("def is_identity_cmap(name)"),
          "Whether a CMap name is that of a two-byte identity map.\n\n"
          QUARNEL_DOC_CMAP_NAME_RULE("True for Identity-H, Identity-V, DLIdent-H and DLIdent-V."))
      .def_static(
          "is_cjk_2byte_cmap", [](nb::handle name) { return CMapDB::is_cjk_2byte_cmap(extract_str(name, "name")); },
          "name"_a.none(), nb::sig("def is_cjk_2byte_cmap(name)"),
          "Whether a CMap name is one of the predefined two-byte CJK CMaps.\n\n"
          QUARNEL_DOC_CMAP_NAME_RULE(
              "True for the 26 names H, V, EUC-H, EUC-V, B5pc-H, B5pc-V, GBK-EUC-H,\n"
              "    GBK-EUC-V, 90ms-RKSJ-H, 90ms-RKSJ-V, 90pv-RKSJ-H, 90pv-RKSJ-V, KSCms-UHC-H,\n"
              "    KSCms-UHC-V and the -H and -V forms of UniGB-UCS2, UniJIS-UCS2, UniGB-UTF16,\n"
              "    UniKS-UTF16, UniJIS-UTF16 and UniCNS-UTF16."))
      .def_static(
          "is_identity_cmap_byte",
          [](nb::handle name) { return CMapDB::is_identity_cmap_byte(extract_str(name, "name")); }, "name"_a.none(),
          nb::sig("def is_identity_cmap_byte(name)"),
          "Whether a CMap name is that of a one-byte identity map.\n\n"
          QUARNEL_DOC_CMAP_NAME_RULE("True for OneByteIdentityH and OneByteIdentityV."));
}

}  // namespace quarnel::py
