// The small utility functions (matrix arithmetic, page-label number
// formatting, string shortening, bidirectional reordering, AES unpadding)
// and the Plane class, a spatial index over Python objects with a box.
//
// Plane keeps strong references to every object ever added (removal only
// marks an element dead), so it takes part in garbage collection. Every
// element is made, which runs Python code (attribute reads, sequence access),
// before the core index is touched: code that calls back into the same plane
// meets a consistent index, and a failure leaves the plane unchanged.
#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "errors.hpp"
#include "quarnel/codec/aes.hpp"
#include "quarnel/layout/bidi.hpp"
#include "quarnel/utils/matrix.hpp"
#include "quarnel/layout/plane.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// A copy of a buffer whose items are unsigned bytes, or TypeError
// "expected bytes-like object".
Bytes unsigned_bytes_from_py(nb::handle obj) {
  auto bytes = copy_buffer_bytes(obj, BufferItems::UnsignedBytes);
  if (!bytes) raise_type_error("expected bytes-like object");
  // The optional's content is moved out because returning *bytes alone would copy the whole
  // buffer.
  return std::move(*bytes);
}

// --- Plane ---------------------------------------------------------------------

struct PyPlaneItem {
  // The strong reference also protects identity: while the element exists, its object's address
  // cannot be reused by another Python object.
  nb::object obj;
  // A snapshot taken when the element is made. Changing the object's box attributes later does not
  // move it in the index.
  Rect bbox;
  std::uintptr_t ptr;

  double x0() const { return bbox[0]; }
  double y0() const { return bbox[1]; }
  double x1() const { return bbox[2]; }
  double y1() const { return bbox[3]; }
  // Compares addresses only, so Python's __eq__ is never run and two equal but distinct objects
  // stay apart. It also lets remove() search with an element whose box is all zeros.
  friend bool operator==(const PyPlaneItem& a, const PyPlaneItem& b) { return a.ptr == b.ptr; }
};

// The corners of a query, smaller coordinate first on each axis.
Rect normalized(const Rect& r) {
  // For example (10, 20, 0, 5) becomes (0, 5, 10, 20). A NaN coordinate makes its comparison
  // false, so that axis keeps its order. Only queries pass through here; element boxes are stored
  // as they were read.
  Rect q = r;
  if (q[0] > q[2]) std::swap(q[0], q[2]);
  if (q[1] > q[3]) std::swap(q[1], q[3]);
  return q;
}

// The element for `obj`: its `bbox` attribute when that is a tuple of four
// numbers, else its x0, y0, x1 and y1 attributes (the first failing read or
// conversion is raised unchanged).
PyPlaneItem plane_item_from_py(nb::handle obj) {
  Rect box{};
  bool have = false;
  // A failed read leaves its exception pending, whatever its type, and falls through to the
  // separate attributes, where it is cleared.
  if (PyObject* b = PyObject_GetAttrString(obj.ptr(), "bbox")) {
    // Keeps the tuple alive during the loop: its items are borrowed references, and converting one
    // may run a __float__ method that drops the object's own reference to the tuple.
    const nb::object owned = nb::steal(b);
    // Tuple subclasses such as named tuples pass this test. A list of four numbers does not, and
    // sends the object to the x0, y0, x1, y1 route.
    if (PyTuple_Check(b) && PyTuple_GET_SIZE(b) == 4) {
      have = true;
      for (Py_ssize_t i = 0; i < 4 && have; ++i) {
        box[static_cast<std::size_t>(i)] = PyFloat_AsDouble(PyTuple_GET_ITEM(b, i));
        // PyFloat_AsDouble returns -1.0 both for a failure and for a real -1, so the error flag
        // decides. A bbox of (-1, 0, 5, 5) is accepted; clearing have ends the loop at the first
        // bad item.
        if (box[static_cast<std::size_t>(i)] == -1.0 && PyErr_Occurred()) have = false;
      }
    }
  }
  if (!have) {
    // The fallback must start without a pending exception, or a later -1.0 coordinate would be
    // mistaken for a failure. A half-filled box does no harm: after (1, 2, "a", 4) fails at its
    // third item, the loop below overwrites all four slots.
    PyErr_Clear();
    static const char* const names[4] = {"x0", "y0", "x1", "y1"};
    for (std::size_t i = 0; i < 4; ++i) {
      PyObject* v = PyObject_GetAttrString(obj.ptr(), names[i]);
      // python_error takes the pending Python exception with it, so the caller sees the original
      // type and message.
      if (v == nullptr) throw nb::python_error();
      const nb::object owned = nb::steal(v);
      box[i] = PyFloat_AsDouble(v);
      if (box[i] == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
  }
  return PyPlaneItem{nb::borrow(obj), box, reinterpret_cast<std::uintptr_t>(obj.ptr())};
}

// Pairs the index with the fixed area that len() and iter() query. Adding objects outside that
// area does not widen it: find() can return them while len() leaves them out.
struct PyPlane {
  Plane<PyPlaneItem> inner;
  Rect bbox;

  nb::list find(const Rect& q) const {
    nb::list out;
    // The index yields pointers to its own elements, which do not leave this function. The list
    // takes its own references, so a result stays valid after the plane changes or goes away.
    for (const PyPlaneItem* item : inner.find(normalized(q))) out.append(item->obj);
    return out;
  }
};

// Walks a list built when iter() was called, so adding to or removing from the plane during a loop
// neither disturbs the loop nor shows up in it.
struct PyPlaneIter {
  nb::list items;
  std::size_t index = 0;
};

// Reports the references a plane holds to the cycle collector. Without it, an object that is in a
// plane and also refers to that plane could never be freed.
int plane_traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of heap types own a reference to their type, which has to be reported as well.
  Py_VISIT(Py_TYPE(self));
  // The collector can meet an instance whose __init__ has not finished or has failed. Its C++ part
  // does not exist yet, so it must not be read.
  if (!nb::inst_ready(self)) return 0;
  const PyPlane* p = nb::inst_ptr<PyPlane>(self);
  // One visit per element, with no merging of duplicates: an object added twice is held by two
  // references, and the collector needs the visits to match them.
  for (const PyPlaneItem& item : p->inner.seq()) Py_VISIT(item.obj.ptr());
  return 0;
}

// Called by the collector to break a cycle by dropping the plane's references. The plane is left
// empty but valid, so methods called on it afterwards still work.
int plane_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  PyPlane* p = nb::inst_ptr<PyPlane>(self);
  // Moved out first: releasing the objects may run code that looks at the
  // plane, which then sees it empty.
  Plane<PyPlaneItem> old = std::exchange(p->inner, Plane<PyPlaneItem>());
  return 0;
}

int plane_iter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  // Reporting the list is enough, since the list reports its own items to the collector.
  Py_VISIT(nb::inst_ptr<PyPlaneIter>(self)->items.ptr());
  return 0;
}

int plane_iter_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  // An empty list goes in rather than a null handle, so a later __next__ finds size 0 and stops
  // normally.
  nb::list old = std::exchange(nb::inst_ptr<PyPlaneIter>(self)->items, nb::list());
  return 0;
}

// Both handlers are attached when the class is created; the zero entry marks the end of the array.
PyType_Slot plane_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(plane_traverse)},
                             {Py_tp_clear, reinterpret_cast<void*>(plane_clear)},
                             {0, nullptr}};
PyType_Slot plane_iter_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(plane_iter_traverse)},
                                  {Py_tp_clear, reinterpret_cast<void*>(plane_iter_clear)},
                                  {0, nullptr}};

void init_plane(nb::module_& m) {
  nb::class_<PyPlaneIter>(m, "PyPlaneIter", nb::is_final(), nb::type_slots(plane_iter_slots))
      .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
      .def("__next__", [](PyPlaneIter& self) -> nb::object {
        // The index does not move here, so an exhausted iterator keeps raising StopIteration on
        // further calls.
        if (self.index >= self.items.size()) throw nb::stop_iteration();
        return self.items[self.index++];
      });
  // The iterator class is reachable only through iter(plane); the reference
  // kept here stands in for the module attribute's, which kept the type alive.
  m.attr("PyPlaneIter").inc_ref();
  // Only the module's name for the class goes. Returning a PyPlaneIter from __iter__ still works,
  // because nanobind finds the Python class by its C++ type.
  nb::delattr(m, "PyPlaneIter");

  nb::class_<PyPlane>(m, "Plane", nb::is_final(), nb::type_slots(plane_slots),
                      "A spatial index of objects with a box.\n\n"
                      "Args:\n"
                      "    bbox (tuple of 4 numbers): the area (x0, y0, x1, y1) that len() and iter()\n"
                      "        look at: they give the objects whose boxes overlap it.\n"
                      "    gridsize (int, default 50): accepted (a signed 32-bit integer) and not used.\n\n"
                      "Raises:\n"
                      "    TypeError: bbox not a tuple of four numbers, gridsize not an int.\n")
      .def(
          "__init__",
          [](PyPlane* self, nb::handle bbox, nb::handle gridsize) {
            // Both arguments are checked before the placement new, so a bad one raises with no
            // plane built. The box is kept as given; find() puts its corners in order at each
            // query.
            const Rect box = extract_float_tuple<4>(bbox, "bbox");
            (void)extract_int<std::int32_t>(gridsize, "gridsize");
            new (self) PyPlane{Plane<PyPlaneItem>(), box};
          },
          "bbox"_a.none(), "gridsize"_a.none() = 50, nb::sig("def __init__(self, bbox, gridsize=50)"))
      .def(
          "add", [](PyPlane& self, nb::handle obj) { self.inner.add(plane_item_from_py(obj)); }, "obj"_a.none(),
          nb::sig("def add(self, obj)"),
          "Add one object.\n\n"
          "Args:\n"
          "    obj (any): an object with a bbox attribute holding a tuple of four numbers (x0,\n"
          "        y0, x1, y1), or else x0, y0, x1 and y1 attributes holding numbers; the plane\n"
          "        keeps a reference to it. An object added twice is there twice.\n\n"
          "Raises:\n"
          "    Whatever reading or converting those attributes raises (AttributeError,\n"
          "    TypeError); the plane is then left unchanged.\n")
      .def(
          "extend",
          [](PyPlane& self, nb::handle objs) {
            if (!is_sequence_or_report(objs)) raise_not_sequence(objs);
            // Elements gather here first: if the third of five objects fails, the two already made
            // are released with this vector and the index has seen none of them.
            std::vector<PyPlaneItem> items;
            for_each_sequence_item(objs, [&](const nb::object& item) { items.push_back(plane_item_from_py(item)); });
            self.inner.extend(std::move(items));
          },
          "objs"_a.none(), nb::sig("def extend(self, objs)"),
          "Add every object of a sequence.\n\n"
          "Args:\n"
          "    objs (sequence): the objects, each as add() takes it.\n\n"
          "Raises:\n"
          "    TypeError: objs not a sequence.\n"
          "    The error of the first object that cannot be read; none is added then.\n")
      .def(
          "find", [](const PyPlane& self, nb::handle bbox) { return self.find(extract_float_tuple<4>(bbox, "bbox")); },
          "bbox"_a.none(), nb::sig("def find(self, bbox)"),
          "The objects whose boxes overlap bbox.\n\n"
          "Args:\n"
          "    bbox (tuple of 4 numbers): the area (x0, y0, x1, y1); its corners may come in any\n"
          "        order.\n\n"
          "Returns:\n"
          "    list: the objects whose boxes overlap the area; a box that only touches it is not\n"
          "    found.\n\n"
          "Raises:\n"
          "    TypeError: bbox not a tuple of four numbers.\n")
      .def(
          "remove",
          [](PyPlane& self, nb::handle obj) {
            // Identity alone decides; the object's box is not read.
            return self.inner.remove(PyPlaneItem{nb::borrow(obj), {}, reinterpret_cast<std::uintptr_t>(obj.ptr())});
          },
          "obj"_a.none(), nb::sig("def remove(self, obj)"),
          "Remove one addition of obj.\n\n"
          "Args:\n"
          "    obj (any): the object, found by identity (its box is not read).\n\n"
          "Returns:\n    bool: whether obj was there (then one addition of it is gone).\n")
      .def("__len__", [](const PyPlane& self) { return self.find(self.bbox).size(); })
      .def("__iter__", [](const PyPlane& self) { return PyPlaneIter{self.find(self.bbox), 0}; });
}

}  // namespace

// Each function below converts its arguments first, which is where type and range errors arise,
// then calls the core on plain C++ values and builds a new Python result. None of them keeps state
// between calls.
void register_utilities(nb::module_& m) {
  m.def(
      "mult_matrix",
      [](nb::handle m1, nb::handle m0) {
        // Order matters: m1 = (2, 0, 0, 2, 0, 0) with m0 = (1, 0, 0, 1, 10, 20) gives (2, 0, 0, 2,
        // 10, 20), while swapping them scales the offset too and gives (2, 0, 0, 2, 20, 40).
        return float_tuple(mult_matrix(extract_float_tuple<6>(m1, "m1"), extract_float_tuple<6>(m0, "m0")));
      },
      "m1"_a.none(), "m0"_a.none(), nb::sig("def mult_matrix(m1, m0)"),
      "The product of two matrices: m1 applied first, then m0.\n\n"
      "Args:\n" QUARNEL_DOC_MATRIX("m1", "the matrix applied first")
      QUARNEL_DOC_MATRIX("m0", "the matrix applied after it")
      "\nReturns:\n    tuple of 6 floats.\n\n" QUARNEL_DOC_RAISES_TUPLES QUARNEL_DOC_MATRIX_FORM);
  m.def(
      "translate_matrix",
      [](nb::handle mat, nb::handle v) {
        // The shift is measured in m's own coordinates: m = (2, 0, 0, 3, 10, 20) and v = (1, 2)
        // give e = 2*1 + 10 = 12 and f = 3*2 + 20 = 26, so the result is (2, 0, 0, 3, 12, 26).
        return float_tuple(translate_matrix(extract_float_tuple<6>(mat, "m"), extract_float_tuple<2>(v, "v")));
      },
      "m"_a.none(), "v"_a.none(), nb::sig("def translate_matrix(m, v)"),
      "m with its origin moved to where m maps v: (a, b, c, d, a*x + c*y + e, b*x + d*y + f).\n\n"
      "Args:\n" QUARNEL_DOC_MATRIX("m", "the matrix") QUARNEL_DOC_POINT
      "\nReturns:\n    tuple of 6 floats.\n\n" QUARNEL_DOC_RAISES_TUPLES QUARNEL_DOC_MATRIX_FORM);
  m.def(
      "apply_matrix_pt",
      [](nb::handle mat, nb::handle v) {
        return float_tuple(apply_matrix_pt(extract_float_tuple<6>(mat, "m"), extract_float_tuple<2>(v, "v")));
      },
      "m"_a.none(), "v"_a.none(), nb::sig("def apply_matrix_pt(m, v)"),
      "The point v mapped by m.\n\n"
      "Args:\n" QUARNEL_DOC_MATRIX("m", "the matrix") QUARNEL_DOC_POINT
      "\nReturns:\n    tuple of 2 floats: (a*x + c*y + e, b*x + d*y + f).\n\n" QUARNEL_DOC_RAISES_TUPLES QUARNEL_DOC_MATRIX_FORM);
  m.def(
      "apply_matrix_rect",
      [](nb::handle mat, nb::handle rect) {
        // A quarter turn (0, 1, -1, 0, 0, 0) maps (0, 0, 2, 1) to (-1, 0, 0, 2). All four corners
        // count, since under a slanted rotation two opposite corners alone would give too small a
        // box.
        return float_tuple(apply_matrix_rect(extract_float_tuple<6>(mat, "m"), extract_float_tuple<4>(rect, "rect")));
      },
      "m"_a.none(), "rect"_a.none(), nb::sig("def apply_matrix_rect(m, rect)"),
      "The box around the four corners of rect mapped by m.\n\n"
      "Args:\n" QUARNEL_DOC_MATRIX("m", "the matrix")
      "    rect (tuple of 4 numbers): the rectangle (x0, y0, x1, y1).\n\n"
      "Returns:\n"
      "    tuple of 4 floats: (x0, y0, x1, y1), the smallest and largest coordinates of the\n"
      "    mapped corners (a NaN coordinate is passed over).\n\n" QUARNEL_DOC_RAISES_TUPLES QUARNEL_DOC_MATRIX_FORM);
  m.def(
      "format_int_alpha",
      [](nb::handle value) {
        // The unsigned 32-bit conversion rejects negative and oversized values before the core
        // runs, so 0 is the one bad number left for the core to report. Letters have no zero
        // digit: 26 is 'z', 28 is 'ab' and 52 is 'az'.
        const Result<std::string> s = format_int_alpha(extract_int<std::uint32_t>(value, "value"));
        if (!s) raise_value_error(s.error().text());
        return to_py_str(*s);
      },
      "value"_a.none(), nb::sig("def format_int_alpha(value)"),
      "A number in lower-case letters, as page labels of style a count: 1 'a', 26 'z', 27 'aa'.\n\n"
      "Args:\n"
      "    value (int): the number, 1 or more.\n\n"
      "Returns:\n    str.\n\n"
      "Raises:\n"
      "    ValueError: 0 (\"value must be positive\").\n"
      "    OverflowError: a negative number, or one past 2**32 - 1.\n");
  m.def(
      "format_int_roman",
      [](nb::handle value) {
        // Here the core has two limits of its own to report, 0 and anything from 4000 up, and both
        // become ValueError with its text unchanged. 1994 gives 'mcmxciv'.
        const Result<std::string> s = format_int_roman(extract_int<std::uint32_t>(value, "value"));
        if (!s) raise_value_error(s.error().text());
        return to_py_str(*s);
      },
      "value"_a.none(), nb::sig("def format_int_roman(value)"),
      "A number as a lower-case Roman numeral, as page labels of style r count: 14 'xiv'.\n\n"
      "Args:\n"
      "    value (int): the number, 1 to 3999.\n\n"
      "Returns:\n    str.\n\n"
      "Raises:\n"
      "    ValueError: 0, or 4000 and more (\"value must be in range 1..4000\").\n"
      "    OverflowError: a negative number, or one past 2**32 - 1.\n");
  m.def(
      "shorten_str",
      [](nb::handle s, nb::handle size) {
        const std::string text = extract_str(s, "s");
        const auto n = extract_int<std::uint64_t>(size, "size");
        // With size 10, (10 - 5) // 2 = 2 characters stay at each end, so 'abcdefghijklmnop'
        // becomes 'ab ... op', 9 characters long. An even size above 6 therefore yields one
        // character less than allowed.
        return to_py_str(shorten_str(text, static_cast<std::size_t>(n)));
      },
      "s"_a.none(), "size"_a.none(), nb::sig("def shorten_str(s, size)"),
      "s cut down to at most size characters, for showing.\n\n"
      "Args:\n"
      "    s (str): the text.\n"
      "    size (int): the most characters kept, 0 or more. With 6 or less, the first size\n"
      "        characters; otherwise, when s is longer, its first and last (size - 5) // 2\n"
      "        characters around ' ... '.\n\n"
      "Returns:\n    str.\n\n"
      "Raises:\n"
      "    TypeError: s not a str, or size not an int.\n"
      "    OverflowError: a negative size.\n");
  m.def(
      "reorder_text_for_output",
      [](nb::handle text) { return to_py_str(layout::reorder_text_for_output(extract_str(text, "text"))); },
      "text"_a.none(), nb::sig("def reorder_text_for_output(text)"),
      "A text in the order it is shown: each line reordered by the bidirectional algorithm\n"
      "(right-to-left runs reversed), then Arabic presentation forms normalised (NFKC of the\n"
      "whole text when it holds one).\n\n"
      "Args:\n"
      "    text (str): the text in the order it is stored.\n\n"
      "Returns:\n    str.\n\n"
      "Raises:\n"
      "    TypeError: text not a str.\n");
  m.def(
      "unpad_aes",
      [](nb::handle data) {
        const Bytes in = unsigned_bytes_from_py(data);
        // The result is a view into the input copy, not a buffer of its own, so that copy must
        // outlive it; the bytes object below then copies what remains. For example 41 42 03 03 03
        // gives 41 42, while 41 01 02 comes back whole because its last two bytes are not both 2.
        const ByteView out = codec::unpad_aes(in);
        return nb::bytes(reinterpret_cast<const char*>(out.data()), out.size());
      },
      "data"_a.none(), nb::sig("def unpad_aes(data)"),
      "AES-decrypted data without its padding.\n\n"
      "Args:\n"
      "    data (bytes-like): the data. When its last byte n is 1 to 16, it holds at least n\n"
      "        bytes and its last n bytes all equal n, those n bytes go; otherwise it comes\n"
      "        back whole.\n\n"
      "Returns:\n    bytes.\n\n"
      "Raises:\n"
      "    TypeError: data not a bytes-like object of bytes (\"expected bytes-like object\").\n");
  init_plane(m);
}

}  // namespace quarnel::py
