#include "layout_readers.hpp"

#include <Python.h>

#include <algorithm>
#include <new>
#include <string>

#include "convert.hpp"

namespace quarnel::py {

namespace {

// The float value of `obj`, or nothing with the Python error cleared.
std::optional<double> float_or_none(PyObject* obj) {
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// Every item of a sequence (not a str) as a float, or nothing.
std::optional<std::vector<double>> float_list_or_none(PyObject* seq) noexcept {
  if (PyUnicode_Check(seq) || !PySequence_Check(seq)) return std::nullopt;
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!sequence_length_possible(n)) return std::nullopt;
  try {
    std::vector<double> out;
    out.reserve(sequence_reserve(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
      PyObject* item = PySequence_GetItem(seq, k);
      if (item == nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      const auto v = float_or_none(item);
      Py_DECREF(item);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

[[noreturn]] void type_error(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  throw nb::python_error();
}

// The conversion errors of convert.hpp, without an argument name.
[[noreturn]] void cannot_convert(PyObject* obj, const char* target) { raise_wrong_kind(obj, target, nullptr); }

// A tuple of exactly two floats.
Point read_point(PyObject* obj) {
  if (!PyTuple_Check(obj)) cannot_convert(obj, "PyTuple");
  if (PyTuple_GET_SIZE(obj) != 2) raise_tuple_length(2, static_cast<std::size_t>(PyTuple_GET_SIZE(obj)), nullptr);
  const double x = PyFloat_AsDouble(PyTuple_GET_ITEM(obj, 0));
  if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
  const double y = PyFloat_AsDouble(PyTuple_GET_ITEM(obj, 1));
  if (y == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return {x, y};
}

// The items of a sequence that is not a str, as new references.
std::vector<nb::object> sequence_items(PyObject* obj) {
  if (PyUnicode_Check(obj)) raise_str_not_sequence(nullptr);
  if (!PySequence_Check(obj)) cannot_convert(obj, "Sequence");
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) throw nb::python_error();
  check_sequence_length(n);
  std::vector<nb::object> out;
  try {
    out.reserve(sequence_reserve(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
      PyObject* item = PySequence_GetItem(obj, k);
      if (item == nullptr) throw nb::python_error();
      out.push_back(nb::steal(item));
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw nb::python_error();
  }
  return out;
}

std::vector<Point> read_points(PyObject* obj) {
  std::vector<Point> pts;
  for (const nb::object& item : sequence_items(obj)) pts.push_back(read_point(item.ptr()));
  return pts;
}

}  // namespace

std::vector<Point> read_point_sequence(nb::handle value, const char* name) {
  try {
    return read_points(value.ptr());
  } catch (nb::python_error& e) {
    e.restore();
    raise_argument_error(name);
  }
}

std::optional<std::vector<double>> parse_color(nb::handle value) {
  PyObject* v = value.ptr();
  if (v == nullptr || v == Py_None || PyUnicode_Check(v)) return std::nullopt;
  if (PySequence_Check(v)) return float_list_or_none(v);
  if (auto x = float_or_none(v)) return std::vector<double>{*x};
  return std::nullopt;
}

std::optional<DashingStyle> parse_dashing(nb::handle value) {
  PyObject* v = value.ptr();
  if (v == nullptr || !PyTuple_Check(v) || PyTuple_GET_SIZE(v) != 2) return std::nullopt;
  auto pattern = float_list_or_none(PyTuple_GET_ITEM(v, 0));
  if (!pattern) return std::nullopt;
  const auto phase = float_or_none(PyTuple_GET_ITEM(v, 1));
  if (!phase) return std::nullopt;
  return DashingStyle{LayoutVector<double>(pattern->begin(), pattern->end()), *phase};
}

PyOriginalPath original_path_from_core(const OriginalPath& path) {
  PyOriginalPath out;
  out.reserve(path.size());
  for (const auto& [command, pts] : path) {
    out.emplace_back(static_cast<unsigned char>(command), std::vector<Point>(pts.begin(), pts.end()));
  }
  return out;
}

std::optional<PyOriginalPath> parse_original_path(nb::handle value) {
  PyObject* v = value.ptr();
  if (v == nullptr || v == Py_None) return std::nullopt;
  PyOriginalPath path;
  for (const nb::object& segment : sequence_items(v)) {
    const std::vector<nb::object> parts = sequence_items(segment.ptr());
    if (parts.empty()) type_error("original_path segment must contain at least a command");
    PyObject* cmd = parts[0].ptr();
    if (!PyUnicode_Check(cmd)) cannot_convert(cmd, "PyString");
    const Py_ssize_t len = PyUnicode_GetLength(cmd);
    if (len == 0) type_error("original_path command cannot be empty");
    if (len != 1) type_error("original_path command must be a single character");
    const char32_t command = PyUnicode_ReadChar(cmd, 0);
    std::vector<Point> pts;
    if (parts.size() == 2) {
      // A sequence of points, else one point; the single point's error wins.
      PyObject* second = parts[1].ptr();
      bool read = false;
      if (!PyUnicode_Check(second) && PySequence_Check(second)) {
        try {
          pts = read_points(second);
          read = true;
        } catch (const nb::python_error&) {
          pts.clear();
        }
      }
      if (!read) pts.push_back(read_point(second));
    } else {
      for (std::size_t k = 1; k < parts.size(); ++k) pts.push_back(read_point(parts[k].ptr()));
    }
    path.emplace_back(command, std::move(pts));
  }
  return path;
}

nb::object original_path_to_py(const std::optional<PyOriginalPath>& path) {
  if (!path) return nb::none();
  nb::list out;
  for (const auto& [command, pts] : *path) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(pts.size() + 1));
    if (t == nullptr) throw nb::python_error();
    nb::object tuple = nb::steal(t);
    const Py_UCS4 cmd[1] = {command};
    PyObject* c = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cmd, 1);
    if (c == nullptr) throw nb::python_error();
    PyTuple_SET_ITEM(t, 0, c);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k + 1), nb::make_tuple(pts[k][0], pts[k][1]).release().ptr());
    }
    out.append(tuple);
  }
  return out;
}

}  // namespace quarnel::py
