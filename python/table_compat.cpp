/*
 * Fills one TableObjects from four Python containers: characters first, then a shared edge list
 * that receives lines, rectangles and curves in that order. for_each_dict_entry drives each pass
 * and hands over only dictionaries. Field reads go through lookup and number, which turn a Python
 * error into an empty result and clear it, so that later API calls don't start with an error set.
 * A bad field therefore costs one entry or falls back to a default, while errors thrown by the
 * container walk end the whole conversion.
 */
#include "table_compat.hpp"

#include <Python.h>

#include <cmath>
#include <limits>
#include <string>

#include "convert.hpp"
#include "errors.hpp"
#include "quarnel/layout/table/edges.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::py {

namespace {

using table::EdgeObj;
using table::Orientation;

// About 2.2e-16, used as an absolute tolerance, so at page coordinates it accepts little beyond
// exact equality.
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::optional<double> number(nb::handle v) {
  if (PyUnicode_Check(v.ptr())) return std::nullopt;
  // -1.0 is both a legitimate value and the failure signal, so only the error indicator tells them
  // apart. Integers and objects with __float__ convert too.
  const double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// A tuple of exactly two numbers.
std::optional<std::pair<double, double>> point_of(nb::handle item) {
  // A list such as [10, 20] is not a point. The items read below are borrowed references, kept
  // alive by the tuple.
  if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) return std::nullopt;
  const auto x = number(PyTuple_GET_ITEM(item.ptr(), 0));
  const auto y = number(PyTuple_GET_ITEM(item.ptr(), 1));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// Calls fn(item) for each dict item of a container, in index order.
template <class Fn>
void for_each_dict_entry(nb::handle list, const char* what, Fn&& fn) {
  if (!is_sequence(list)) raise_value_error(std::string(what) + " objects must be a list/tuple");
  // The length is read once, so a container that shrinks during the walk fails at the fetch and
  // raises. One whose length cannot be read counts as empty.
  Py_ssize_t n = PyObject_Length(list.ptr());
  if (n < 0) {
    PyErr_Clear();
    n = 0;
  }
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* raw = PySequence_GetItem(list.ptr(), k);
    if (raw == nullptr) {
      // nb::python_error takes over the current Python error and needs one to be set, so a bare
      // null result is given one first.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      throw nb::python_error();
    }
    const nb::object item = nb::steal(raw);
    if (PyDict_Check(raw)) fn(item);
  }
}

struct Box {
  double x0, x1, top, bottom;
};

// A box needs all four sides; the first one missing or not numeric rejects the entry.
std::optional<Box> box_of(nb::handle d) {
  const auto x0 = dict_f64(d, "x0");
  if (!x0) return std::nullopt;
  const auto x1 = dict_f64(d, "x1");
  if (!x1) return std::nullopt;
  const auto top = dict_f64(d, "top");
  if (!top) return std::nullopt;
  const auto bottom = dict_f64(d, "bottom");
  if (!bottom) return std::nullopt;
  return Box{*x0, *x1, *top, *bottom};
}

// The dictionary returns a borrowed reference; taking a reference of its own keeps the value alive
// even if converting it runs Python code that changes the dictionary. A stored None is a valid
// object here, unlike a missing key.
nb::object lookup(nb::handle dict, const char* key) {
  const nb::str k(key);
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), k.ptr());
  if (v == nullptr) {
    PyErr_Clear();
    return {};
  }
  return nb::borrow(v);
}

}  // namespace

std::optional<double> dict_f64(nb::handle dict, const char* key) {
  const nb::object v = lookup(dict, key);
  if (!v.is_valid()) return std::nullopt;
  return number(v);
}

// Tries the input as a flat point list first, then rereads it item by item, flattening segments.
// [("m", (0, 0)), ("l", (10, 0))] fails the first pass at "m" and gives (0, 0), (10, 0) in the
// second.
table::Polyline points_from_obj(nb::handle obj) {
  table::Polyline out;
  if (PyUnicode_Check(obj.ptr())) return out;
  // Fast path: every item a tuple of two numbers.
  if (PySequence_Check(obj.ptr()) && !PyDict_Check(obj.ptr())) {
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (it != nullptr) {
      const nb::object iter = nb::steal(it);
      bool all = true;
      while (PyObject* raw = PyIter_Next(iter.ptr())) {
        const nb::object item = nb::steal(raw);
        const auto p = point_of(item);
        if (!p) {
          all = false;
          break;
        }
        out.push_back(*p);
      }
      // PyIter_Next returns null both at the end and on an error; an iteration that broke off must
      // not pass for a complete list.
      if (PyErr_Occurred()) PyErr_Clear(), all = false;
      if (all) return out;
    } else {
      PyErr_Clear();
    }
    // The second pass starts again at index 0, so points already gathered would appear twice.
    out.clear();
  }
  bool container = false;
  try {
    container = is_sequence(obj);
  } catch (const nb::python_error&) {
    return out;
  }
  if (!container) return out;
  const Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) {
    PyErr_Clear();
    return out;
  }
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* raw = PySequence_GetItem(obj.ptr(), k);
    if (raw == nullptr) {
      PyErr_Clear();
      // Unlike for_each_dict_entry, a failed fetch skips just this item.
      continue;
    }
    const nb::object item = nb::steal(raw);
    if (const auto p = point_of(item)) {
      out.push_back(*p);
      continue;
    }
    // A str is itself a sequence and would otherwise be walked character by character.
    if (PyUnicode_Check(raw) || !PySequence_Check(raw)) continue;
    const Py_ssize_t m = PySequence_Size(raw);
    if (m < 0) {
      PyErr_Clear();
      continue;
    }
    for (Py_ssize_t j = 0; j < m; ++j) {
      PyObject* e = PySequence_GetItem(raw, j);
      if (e == nullptr) {
        PyErr_Clear();
        continue;
      }
      const nb::object elem = nb::steal(e);
      // Passes over a leading operator; ("c", (1, 1), (2, 2), (3, 3)) adds its three points in
      // order.
      if (j == 0 && (PyUnicode_Check(e) || PyBytes_Check(e))) continue;
      if (const auto p = point_of(elem)) out.push_back(*p);
    }
  }
  return out;
}

table::TableObjects compat_lists_to_chars_edges(nb::handle chars, nb::handle lines, nb::handle rects,
                                                nb::handle curves, const table::PageGeometry& geometry,
                                                PageArena& arena) {
  table::TableObjects out;
  for_each_dict_entry(chars, "char", [&](nb::handle d) {
    const nb::object t = lookup(d, "text");
    if (!t.is_valid()) return;
    std::string text;
    if (PyUnicode_Check(t.ptr())) {
      text = extract_str(t, nullptr);
    } else if (PyBytes_Check(t.ptr())) {
      const nb::object decoded = nb::steal(
          PyUnicode_DecodeUTF8(PyBytes_AS_STRING(t.ptr()), PyBytes_GET_SIZE(t.ptr()), "replace"));
      // With "replace", malformed bytes become U+FFFD instead of an error, so a null result is a
      // failure of another kind, such as lack of memory, and is raised.
      if (!decoded.is_valid()) throw nb::python_error();
      text = extract_str(decoded, nullptr);
    } else {
      return;
    }
    const auto b = box_of(d);
    if (!b) return;
    // The local string ends with this call, so the character is built from what the arena
    // interned.
    table::CharObj c{arena.intern(text)};
    c.x0 = b->x0;
    c.x1 = b->x1;
    c.top = b->top;
    c.bottom = b->bottom;
    // With initial_doctop 800 and top 50 the default is 850. A value that does not convert counts
    // as missing, here and for the sizes below.
    c.doctop = dict_f64(d, "doctop").value_or(geometry.initial_doctop + b->top);
    c.width = dict_f64(d, "width").value_or(std::abs(b->x1 - b->x0));
    c.height = dict_f64(d, "height").value_or(std::abs(b->bottom - b->top));
    c.size = dict_f64(d, "size").value_or(0.0);
    c.upright = true;
    if (const nb::object u = lookup(d, "upright"); u.is_valid()) {
      try {
        c.upright = extract_bool_like(u, nullptr);
      } catch (const nb::python_error&) {
        c.upright = true;
      }
    }
    out.chars.push_back(c);
  });
  for_each_dict_entry(lines, "line", [&](nb::handle d) {
    const auto b = box_of(d);
    if (!b) return;
    // Top and bottom both 100 make a horizontal edge; 100 and 100.5 make a vertical one, whatever
    // the line's width.
    EdgeObj e{b->x0, b->x1, b->top, b->bottom, dict_f64(d, "width").value_or(std::abs(b->x1 - b->x0)),
              dict_f64(d, "height").value_or(std::abs(b->bottom - b->top)),
              std::abs(b->top - b->bottom) < kEps ? Orientation::kHorizontal : Orientation::kVertical,
              table::kEdgeLine};
    out.edges.push_back(e);
  });
  for_each_dict_entry(rects, "rect", [&](nb::handle d) {
    const auto b = box_of(d);
    if (!b) return;
    // Each rectangle becomes its four sides: x 10 to 110 and top 20 to bottom 50 give horizontal
    // edges at 20 and 50, 100 wide, and vertical ones at 10 and 110, 30 high.
    const double w = std::abs(b->x1 - b->x0), h = std::abs(b->bottom - b->top);
    out.edges.push_back(EdgeObj{b->x0, b->x1, b->top, b->top, w, 0.0, Orientation::kHorizontal, table::kEdgeRect});
    out.edges.push_back(
        EdgeObj{b->x0, b->x1, b->bottom, b->bottom, w, 0.0, Orientation::kHorizontal, table::kEdgeRect});
    out.edges.push_back(EdgeObj{b->x0, b->x0, b->top, b->bottom, 0.0, h, Orientation::kVertical, table::kEdgeRect});
    out.edges.push_back(EdgeObj{b->x1, b->x1, b->top, b->bottom, 0.0, h, Orientation::kVertical, table::kEdgeRect});
  });
  for_each_dict_entry(curves, "curve", [&](nb::handle d) {
    // "path" is read only when "pts" is missing or yields fewer than two points; the return after
    // the first usable key keeps a curve with both from being added twice.
    for (const char* key : {"pts", "path"}) {
      const nb::object v = lookup(d, key);
      if (!v.is_valid()) continue;
      const table::Polyline pts = points_from_obj(v);
      if (pts.size() < 2) continue;
      for (const EdgeObj& e : table::curve_to_edges(pts, table::kEdgeCurve)) out.edges.push_back(e);
      return;
    }
  });
  return out;
}

}  // namespace quarnel::py
