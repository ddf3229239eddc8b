// Python values made from the fields of the layout records: floats, strs,
// tuples and lists for the box attributes, the mirrored __dict__ and the
// class properties.
//
// The makers a page walk calls for every object (a box tuple, a text) go
// straight through the C API and are defined here, inline; each returns a
// new reference or throws nb::python_error with the Python error set. The
// floats of one object that are equal (a font size that is also the
// matrix's scale, the zeros of a matrix) share one Python float (Floats).
// Text that is not valid UTF-8 is shown with U+FFFD. Everything here runs
// with the interpreter lock held.
#pragma once

#include <Python.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nanobind/nanobind.h>

#include "layout_records.hpp"

namespace quarnel::py::layout {

// ---- Through the C API ---------------------------------------------------------

inline PyObject* checked(PyObject* o) {
  if (o == nullptr) throw nb::python_error();
  return o;
}

inline PyObject* new_str(std::string_view s) {
  return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

inline PyObject* new_none() { return Py_NewRef(Py_None); }
inline PyObject* new_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// The str of a font name: the one made last when the name is the same (a
// page's characters mostly share a few fonts, one after the other).
PyObject* font_str(std::string_view name);

// Floats of one object; equal values (bit for bit) share one Python float.
class Floats {
 public:
  Floats() = default;
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  ~Floats() {
    for (int i = 0; i < n_; ++i) Py_DECREF(made_[i]);
  }
  PyObject* get(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < n_; ++i) {
      if (bits_[i] == bits) return Py_NewRef(made_[i]);
    }
    PyObject* f = checked(PyFloat_FromDouble(v));
    if (n_ < kSlots) {
      bits_[n_] = bits;
      made_[n_++] = Py_NewRef(f);
    }
    return f;
  }

 private:
  static constexpr int kSlots = 12;
  std::uint64_t bits_[kSlots] = {};
  PyObject* made_[kSlots] = {};
  int n_ = 0;
};

inline PyObject* float_tuple(Floats& f, std::span<const double> values) {
  PyObject* t = checked(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  nb::object guard = nb::steal(t);
  for (std::size_t k = 0; k < values.size(); ++k) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), f.get(values[k]));
  return guard.release().ptr();
}

inline PyObject* point_tuple(Floats& f, const Point& p) { return float_tuple(f, std::span<const double>(p.data(), 2)); }

inline PyObject* point_list(Floats& f, std::span<const Point> pts) {
  PyObject* l = checked(PyList_New(static_cast<Py_ssize_t>(pts.size())));
  nb::object guard = nb::steal(l);
  for (std::size_t k = 0; k < pts.size(); ++k) PyList_SET_ITEM(l, static_cast<Py_ssize_t>(k), point_tuple(f, pts[k]));
  return guard.release().ptr();
}

inline PyObject* float_list(Floats& f, std::span<const double> values) {
  PyObject* l = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
  nb::object guard = nb::steal(l);
  for (std::size_t k = 0; k < values.size(); ++k) PyList_SET_ITEM(l, static_cast<Py_ssize_t>(k), f.get(values[k]));
  return guard.release().ptr();
}

// A list of the colour's components, or None.
template <class Colour>
PyObject* colour_or_none(Floats& f, const std::optional<Colour>& c) {
  if (!c) return new_none();
  return float_list(f, std::span<const double>(c->data(), c->size()));
}

inline PyObject* optional_int(const std::optional<std::int32_t>& v) {
  return v ? checked(PyLong_FromLong(*v)) : new_none();
}

template <class Text>
PyObject* optional_str(const std::optional<Text>& v) {
  return v ? new_str(std::string_view(*v)) : new_none();
}

// (x0, y0, x1, y1), four new floats: the box a walk reads of every object.
inline PyObject* rect_tuple(const Rect& r) {
  PyObject* t = checked(PyTuple_New(4));
  nb::object guard = nb::steal(t);
  for (Py_ssize_t k = 0; k < 4; ++k) {
    PyTuple_SET_ITEM(t, k, checked(PyFloat_FromDouble(r[static_cast<std::size_t>(k)])));
  }
  return guard.release().ptr();
}

// ---- For the class properties ----------------------------------------------------

// A list of the colour's components, or None.
nb::object colour_list(const std::optional<std::span<const double>>& c);
template <class Colour>
nb::object colour_list(const std::optional<Colour>& c) {
  if (!c) return nb::none();
  return colour_list(std::optional<std::span<const double>>(std::span<const double>(c->data(), c->size())));
}

// A tuple of floats.
nb::object tuple_of(std::span<const double> values);

// A character's graphic state: a new types.SimpleNamespace with scolor and
// ncolor (a tuple of the components, or 0 without a colour) and, when their
// names are set, ncs and scs (PSLiteral of the outside package).
nb::object graphicstate(const LTChar& c);

}  // namespace quarnel::py::layout
