#include "convert.hpp"

#include <Python.h>

#include <limits>
#include <string_view>

namespace quarnel::py {

void raise_argument_error(const char* name) {
  if (name == nullptr || !PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  nb::python_error cause;  // takes the pending error
  PyObject* text = PyObject_Str(cause.value().ptr());
  if (text == nullptr) throw nb::python_error();
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text);
  Py_DECREF(text);
  // Chain: the new TypeError's cause is the conversion's own error.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) PyException_SetCause(value, cause.value().inc_ref().ptr());  // steals the reference
  PyErr_Restore(type, value, tb);
  throw nb::python_error();
}

void raise_wrong_kind(nb::handle obj, const char* target, const char* name) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(obj.ptr())->tp_name, target);
  raise_argument_error(name);
}

namespace detail {

namespace {
// The object as a Python int, or the argument error.
nb::object as_index(nb::handle obj, const char* name) {
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx == nullptr) raise_argument_error(name);
  return nb::steal(idx);
}

[[noreturn]] void overflow(const char* what) {
  PyErr_Format(PyExc_OverflowError, "Python int out of range for %s", what);
  throw nb::python_error();
}
}  // namespace

std::int64_t int_in_range(nb::handle obj, std::int64_t lo, std::int64_t hi, const char* what, const char* name) {
  const nb::object idx = as_index(obj, name);
  int over = 0;
  const long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &over);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (over != 0 || v < lo || v > hi) overflow(what);
  return v;
}

std::uint64_t uint_in_range(nb::handle obj, std::uint64_t hi, const char* what, const char* name) {
  const nb::object idx = as_index(obj, name);
  const int negative = PyObject_RichCompareBool(idx.ptr(), nb::int_(0).ptr(), Py_LT);
  if (negative < 0) throw nb::python_error();
  if (negative == 1) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
    throw nb::python_error();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    overflow(what);
  }
  if (v > hi) overflow(what);
  return v;
}

}  // namespace detail

bool extract_bool(nb::handle obj, const char* name) {
  if (!PyBool_Check(obj.ptr())) raise_wrong_kind(obj, "bool", name);
  return obj.ptr() == Py_True;
}

template <std::integral T>
std::vector<T> extract_int_sequence(nb::handle obj, const char* name) {
  if (PyUnicode_Check(obj.ptr())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    raise_argument_error(name);
  }
  if (!PySequence_Check(obj.ptr())) raise_wrong_kind(obj, "Sequence", name);
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) raise_argument_error(name);
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* item = PySequence_GetItem(obj.ptr(), k);
    if (item == nullptr) raise_argument_error(name);
    const nb::object owned = nb::steal(item);
    out.push_back(extract_int<T>(owned, name));
  }
  return out;
}

template std::vector<std::int8_t> extract_int_sequence<std::int8_t>(nb::handle, const char*);
template std::vector<std::int64_t> extract_int_sequence<std::int64_t>(nb::handle, const char*);
template std::vector<std::uint64_t> extract_int_sequence<std::uint64_t>(nb::handle, const char*);

double extract_float(nb::handle obj, const char* name) {
  const double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) raise_argument_error(name);
  return v;
}

bool extract_bool_like(nb::handle obj, const char* name) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  // NumPy's boolean scalar, recognised by its type name so NumPy need not
  // be imported.
  const std::string_view type = Py_TYPE(obj.ptr())->tp_name;
  if (type == "numpy.bool_" || type == "numpy.bool") {
    const int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
  }
  raise_wrong_kind(obj, "bool", name);
}

void def_prop_no_delete(nb::handle cls, const char* name, nb::object getter, nb::object setter) {
  const nb::object deleter = nb::cpp_function([](nb::handle) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    throw nb::python_error();
  });
  const nb::object property = nb::module_::import_("builtins").attr("property");
  nb::setattr(cls, name, property(getter, setter, deleter));
}

}  // namespace quarnel::py

namespace quarnel::py {

std::string extract_str(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_wrong_kind(obj, "str", name);
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (s == nullptr) raise_argument_error(name);
  return std::string(s, static_cast<std::size_t>(n));
}

}  // namespace quarnel::py

namespace quarnel::py {

void raise_message(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw nb::python_error();
}

}  // namespace quarnel::py
