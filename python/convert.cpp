#include "convert.hpp"

#include <Python.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "errors.hpp"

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

std::optional<std::int64_t> try_int64(nb::handle obj) {
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  int over = 0;
  const long long v = PyLong_AsLongLongAndOverflow(idx, &over);
  Py_DECREF(idx);
  if (over != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

std::optional<std::uint64_t> try_uint64(nb::handle obj) {
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(idx);
  Py_DECREF(idx);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

bool is_sequence(nb::handle obj) {
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) return true;
  // collections.abc.Sequence, fetched once and kept for the process (never
  // released, so nothing is dropped after the interpreter is gone).
  static PyObject* sequence_abc = [] {
    return nb::object(nb::module_::import_("collections.abc").attr("Sequence")).release().ptr();
  }();
  const int r = PyObject_IsInstance(obj.ptr(), sequence_abc);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

bool extract_bool(nb::handle obj, const char* name) {
  if (!PyBool_Check(obj.ptr())) raise_wrong_kind(obj, "bool", name);
  return obj.ptr() == Py_True;
}

namespace {

// Calls `item(element)` for each element of a sequence argument; a str is
// refused as a whole, as a sequence of its characters would be a mistake.
template <class F>
void for_each_sequence_item(nb::handle obj, const char* name, F&& item) {
  if (PyUnicode_Check(obj.ptr())) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    raise_argument_error(name);
  }
  if (!PySequence_Check(obj.ptr())) raise_wrong_kind(obj, "Sequence", name);
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) raise_argument_error(name);
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* element = PySequence_GetItem(obj.ptr(), k);
    if (element == nullptr) raise_argument_error(name);
    const nb::object owned = nb::steal(element);
    item(owned);
  }
}

}  // namespace

template <std::integral T>
std::vector<T> extract_int_sequence(nb::handle obj, const char* name) {
  std::vector<T> out;
  for_each_sequence_item(obj, name, [&](nb::handle e) { out.push_back(extract_int<T>(e, name)); });
  return out;
}

template std::vector<std::int8_t> extract_int_sequence<std::int8_t>(nb::handle, const char*);
template std::vector<std::uint8_t> extract_int_sequence<std::uint8_t>(nb::handle, const char*);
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

void def_prop_no_delete(nb::handle cls, const char* name, nb::object getter, nb::object setter, const char* doc) {
  const nb::object deleter = nb::cpp_function([](nb::handle) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    throw nb::python_error();
  });
  const nb::object property = nb::module_::import_("builtins").attr("property");
  const nb::object text = doc != nullptr ? nb::object(nb::str(doc)) : nb::none();
  nb::setattr(cls, name, property(getter, setter, deleter, text));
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

std::vector<std::string> extract_str_sequence(nb::handle obj, const char* name) {
  std::vector<std::string> out;
  for_each_sequence_item(obj, name, [&](nb::handle e) { out.push_back(extract_str(e, name)); });
  return out;
}

}  // namespace quarnel::py

namespace quarnel::py {

namespace {
bool unsigned_byte_items(const Py_buffer& view) {
  if (view.itemsize != 1) return false;
  if (view.format == nullptr) return true;
  const std::string_view f = view.format;
  return f == "B" || f == "c" || f == "@B" || f == "=B" || f == "<B" || f == ">B" || f == "!B";
}
}  // namespace

std::optional<HeldBuffer> HeldBuffer::get(nb::handle obj, BufferItems items) {
  HeldBuffer held;
  if (PyObject_GetBuffer(obj.ptr(), &held.view_, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  held.held_ = true;
  if (items == BufferItems::UnsignedBytes && !unsigned_byte_items(held.view_)) return std::nullopt;
  return held;
}

std::vector<std::uint8_t> HeldBuffer::copy() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(view_.len));
  if (view_.len > 0 && PyBuffer_ToContiguous(out.data(), &view_, view_.len, 'C') != 0) throw nb::python_error();
  return out;
}

std::optional<std::vector<std::uint8_t>> copy_buffer_bytes(nb::handle obj, BufferItems items) {
  auto held = HeldBuffer::get(obj, items);
  if (!held) return std::nullopt;
  return held->copy();
}

}  // namespace quarnel::py

namespace quarnel::py {

// Shortest round-trip decimal, no exponent, no fraction when whole.
std::string plain_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

// Shortest round-trip decimal that always shows a fraction, in exponent form
// (1e16, 1.5e-5) for magnitudes of 1e16 and above or below 1e-4.
std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double a = std::fabs(v);
  std::array<char, 400> buf{};
  if (a >= 1e16 || (a != 0.0 && a < 1e-4)) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    std::string s(buf.data(), r.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    std::string sign;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      if (exp[0] == '-') sign = "-";
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + sign + exp;
  }
  std::string s = plain_float(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace quarnel::py

namespace quarnel::py {

std::string debug_float_tuple(std::span<const double> values) {
  std::string out = "(";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k != 0) out += ", ";
    out += debug_float(values[k]);
  }
  out += ')';
  return out;
}

namespace {

// Printable: every assigned character but controls, format characters,
// surrogates, private use, line and paragraph separators and the space
// separators other than the blank itself.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

}  // namespace

std::string quoted_string(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {  // not UTF-8: the lone byte as its code point
      append_hex_escape(out, s[start]);
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      append_hex_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

Bytes bytes_from_py(nb::handle obj, const char* context) {
  auto bytes = copy_buffer_bytes(obj, BufferItems::AnyAsBytes);
  if (!bytes) raise_type_error(std::string(context) + " expects a bytes-like object");
  return std::move(*bytes);
}

bool is_sequence_or_report(nb::handle obj) {
  try {
    return is_sequence(obj);
  } catch (nb::python_error& e) {
    e.restore();
    PyErr_WriteUnraisable(obj.ptr());
    return false;
  }
}

void raise_not_sequence(nb::handle obj) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'", Py_TYPE(obj.ptr())->tp_name);
  throw nb::python_error();
}

void check_tuple_size(nb::handle obj, std::size_t n, const char* name) {
  if (!PyTuple_Check(obj.ptr())) raise_wrong_kind(obj, "PyTuple", name);
  const auto got = static_cast<std::size_t>(PyTuple_GET_SIZE(obj.ptr()));
  if (got != n) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length %zu, but got tuple of length %zu", n, got);
    raise_argument_error(name);
  }
}

}  // namespace quarnel::py
