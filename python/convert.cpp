/*
 * Turns Python objects into C++ values, and what goes wrong on the way into Python exceptions.
 * Integer readers first obtain a Python int through __index__ and then check its range; sequence
 * readers share one loop that hands each element to a scalar reader. Failed conversions meet in
 * raise_argument_error, which needs a Python error already pending and puts the argument's name in
 * front of a TypeError. The try_ readers and the buffer reader clear the error instead and return
 * an empty optional. Whatever touches a Python object here needs the interpreter lock held.
 */
#include "convert.hpp"

#include "quarnel/utils/text.hpp"

#include <Python.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "errors.hpp"

namespace quarnel::py {

void raise_argument_error(const char* name) {
  // An error must be pending on entry. An OverflowError or ValueError leaves here unchanged, so
  // only a TypeError gains the argument prefix.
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
  // PyException_SetCause needs a real exception instance, and a fetched value may still be the
  // bare message, so it is normalized first. PyErr_Restore then takes all three references back.
  PyErr_NormalizeException(&type, &value, &tb);
  // inc_ref makes a second reference to give away, since `cause` still drops its own when it goes
  // out of scope.
  if (value != nullptr) PyException_SetCause(value, cause.value().inc_ref().ptr());  // steals the reference
  PyErr_Restore(type, value, tb);
  throw nb::python_error();
}

std::string cannot_convert_text(nb::handle obj, std::string_view target) {
  return fmt::format("'{}' object cannot be converted to '{}'", Py_TYPE(obj.ptr())->tp_name, target);
}

std::string tuple_length_text(std::size_t expected, std::size_t got) {
  return fmt::format("expected tuple of length {}, but got tuple of length {}", expected, got);
}

std::string sequence_too_long_text(Py_ssize_t n) { return fmt::format("sequence of {} items is too long", n); }

namespace {
// Sets TypeError with `text` (bytes that are not UTF-8 shown as U+FFFD) and
// raises it through raise_argument_error(name).
[[noreturn]] void raise_conversion_error(std::string_view text, const char* name) {
  PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (value == nullptr) throw nb::python_error();
  PyErr_SetObject(PyExc_TypeError, value);
  Py_DECREF(value);
  raise_argument_error(name);
}
}  // namespace

void raise_wrong_kind(nb::handle obj, const char* target, const char* name) {
  raise_conversion_error(cannot_convert_text(obj, target), name);
}

void raise_tuple_length(std::size_t expected, std::size_t got, const char* name) {
  raise_conversion_error(tuple_length_text(expected, got), name);
}

void raise_str_not_sequence(const char* name) { raise_conversion_error(kStrNotSequenceText, name); }

void check_sequence_length(Py_ssize_t n) {
  if (!sequence_length_possible(n)) raise_conversion_error(sequence_too_long_text(n), nullptr);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) noexcept {
  // One plus at most: "+7" gives 7, a lone "+" is empty after this and gives none, and "++7" fails
  // at its second plus.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // With max 255, "255" reaches v = 25 and digit 5, and (255 - 5) / 10 = 25 lets it pass; "256"
    // has digit 6, and (255 - 6) / 10 = 24 refuses it. Testing digit > max first keeps max - digit
    // from wrapping when max is below 9.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before it is added, so no value wraps, whatever `max` is.
    if (digit > max || v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

namespace detail {

// The object as a Python int, or the argument error.
nb::object as_index(nb::handle obj, const char* name) {
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx == nullptr) raise_argument_error(name);
  return nb::steal(idx);
}

namespace {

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
  // `over` has to be tested as well as the range: 2**70 comes back as v = -1, which lies inside
  // the bounds of a signed 8-bit integer.
  if (over != 0 || v < lo || v > hi) overflow(what);
  return v;
}

std::uint64_t uint_in_range(nb::handle obj, std::uint64_t hi, const char* what, const char* name) {
  const nb::object idx = as_index(obj, name);
  // Signs are tested before the conversion because PyLong_AsUnsignedLongLong raises OverflowError
  // for negative and for too large values alike, and the two get different texts here.
  const int negative = PyObject_RichCompareBool(idx.ptr(), nb::int_(0).ptr(), Py_LT);
  if (negative < 0) throw nb::python_error();
  if (negative == 1) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
    throw nb::python_error();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
  // 2**64 - 1 is both the error marker and a valid value; only a pending error tells them apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    overflow(what);
  }
  if (v > hi) overflow(what);
  return v;
}

}  // namespace detail

std::uint64_t extract_page_index(nb::handle obj, const char* name) {
  const nb::object idx = detail::as_index(obj, name);
  int over = 0;
  const long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &over);
  if (v == -1 && over == 0 && PyErr_Occurred()) throw nb::python_error();
  // Three outcomes follow: a value from 0 to 2**63 - 1 returns here, a larger one is read again as
  // unsigned, and a negative one of any size falls through to the ValueError.
  if (over == 0 && v >= 0) return static_cast<std::uint64_t>(v);
  if (over > 0) {
    // 2**63 sets `over` yet is returned, while 2**64 raises OverflowError. Passing `idx` rather
    // than `obj` keeps the object's __index__ from running twice.
    return detail::uint_in_range(idx, std::numeric_limits<std::uint64_t>::max(), detail::int_name<std::uint64_t>(),
                                 name);
  }
  // The text comes from the Python int, not from `v`, which is only -1 when the value lies below
  // the signed 64-bit range.
  const nb::str shown = nb::str(idx);
  const std::string text = fmt::format("a page index must be 0 or more, got {}", shown.c_str());
  raise_value_error(name == nullptr ? text : fmt::format("argument '{}': {}", name, text));
}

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
  // Negative values end here too: the conversion reports them as an overflow, so they give none
  // just like values past 2**64 - 1.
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
    // If the import throws, the static stays uninitialized and the next call tries again.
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
  if (PyUnicode_Check(obj.ptr())) raise_str_not_sequence(name);
  // Looser than is_sequence: a class that merely defines __getitem__ passes. The str test has to
  // come first, as a str passes this one.
  if (!PySequence_Check(obj.ptr())) raise_wrong_kind(obj, "Sequence", name);
  // The length is read once. If the sequence shrinks while its items are read, the fetch past its
  // end fails and that error is raised.
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) raise_argument_error(name);
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* element = PySequence_GetItem(obj.ptr(), k);
    if (element == nullptr) raise_argument_error(name);
    // Owning the element here releases it even when `item` throws on a bad value.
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

// The header only declares the template, so these four are the types other source files can link
// against; a new element type needs its own line here.
template std::vector<std::int8_t> extract_int_sequence<std::int8_t>(nb::handle, const char*);
template std::vector<std::uint8_t> extract_int_sequence<std::uint8_t>(nb::handle, const char*);
template std::vector<std::int64_t> extract_int_sequence<std::int64_t>(nb::handle, const char*);
template std::vector<std::uint64_t> extract_int_sequence<std::uint64_t>(nb::handle, const char*);

double extract_float(nb::handle obj, const char* name) {
  const double v = PyFloat_AsDouble(obj.ptr());
  // -1.0 is also a valid value, hence the second test. An int too large for a double raises
  // OverflowError, which passes without the argument prefix.
  if (v == -1.0 && PyErr_Occurred()) raise_argument_error(name);
  return v;
}

bool extract_bool_like(nb::handle obj, const char* name) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  // NumPy's boolean scalar, recognised by its type name so NumPy need not
  // be imported.
  const std::string_view type = Py_TYPE(obj.ptr())->tp_name;
  // The scalar type goes by either name, depending on the NumPy release.
  if (type == "numpy.bool_" || type == "numpy.bool") {
    const int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
  }
  raise_wrong_kind(obj, "bool", name);
}

void def_prop_no_delete(nb::handle cls, const char* name, nb::object getter, nb::object setter, const char* doc) {
  // Without a deleter, `property` would refuse the deletion with a text of its own that varies
  // between Python versions.
  const nb::object deleter = nb::cpp_function([](nb::handle) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    throw nb::python_error();
  });
  const nb::object property = nb::module_::import_("builtins").attr("property");
  // With None as its doc, `property` takes over the getter's docstring, if it has one.
  const nb::object text = doc != nullptr ? nb::object(nb::str(doc)) : nb::none();
  nb::setattr(cls, name, property(getter, setter, deleter, text));
}

}  // namespace quarnel::py

namespace quarnel::py {

std::string extract_str(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_wrong_kind(obj, "str", name);
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  // A str with a lone surrogate has no UTF-8 form; its UnicodeEncodeError is a ValueError, so it
  // passes without the argument prefix.
  if (s == nullptr) raise_argument_error(name);
  // Passing the length keeps text after an embedded NUL.
  return std::string(s, static_cast<std::size_t>(n));
}

std::map<std::string, std::string, std::less<>> extract_string_map(nb::handle obj, const char* name) {
  if (!PyDict_Check(obj.ptr())) raise_wrong_kind(obj, "dict", name);
  std::map<std::string, std::string, std::less<>> out;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
    std::string k = extract_str(key, name);
    out.insert_or_assign(std::move(k), extract_str(value, name));
  }
  return out;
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
  // By the buffer protocol, a null format means unsigned bytes.
  if (view.format == nullptr) return true;
  const std::string_view f = view.format;
  // Item size alone is not enough: signed bytes ("b") and booleans ("?") are also one byte wide
  // and are refused here.
  return f == "B" || f == "c" || f == "@B" || f == "=B" || f == "<B" || f == ">B" || f == "!B";
}
}  // namespace

std::optional<HeldBuffer> HeldBuffer::get(nb::handle obj, BufferItems items) {
  auto view = std::make_unique<Py_buffer>();
  // This request accepts read-only, strided and indirect buffers, so the memory need not be
  // contiguous and copy() has to gather it.
  if (PyObject_GetBuffer(obj.ptr(), view.get(), PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Ownership passes over only after the buffer was obtained, so a failed request is never
  // released, while the refusal below releases through the destructor.
  HeldBuffer held(std::move(view));
  if (items == BufferItems::UnsignedBytes && !unsigned_byte_items(held.view())) return std::nullopt;
  return held;
}

std::vector<std::uint8_t> HeldBuffer::copy() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(view_->len));
  if (view_->len > 0 && PyBuffer_ToContiguous(out.data(), view_.get(), view_->len, 'C') != 0) {
    throw nb::python_error();
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> copy_buffer_bytes(nb::handle obj, BufferItems items) {
  auto held = HeldBuffer::get(obj, items);
  if (!held) return std::nullopt;
  return held->copy();
}

}  // namespace quarnel::py

namespace quarnel::py {

BorrowGuard::BorrowGuard(std::atomic<bool>& busy) : busy_(busy) {
  bool expected = false;
  // Test and set are one atomic step. When it throws, the constructor has not finished, so the
  // destructor does not run and the outer call's flag stays set.
  if (!busy_.compare_exchange_strong(expected, true)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    throw nb::python_error();
  }
}

std::string plain_float(double v) { return format_float_plain(v); }

std::string debug_float(double v) { return format_float_debug(v); }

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

std::string quoted_string(std::string_view utf8) { return format_quoted_debug(utf8); }

Bytes bytes_from_py(nb::handle obj, const char* context) {
  auto bytes = copy_buffer_bytes(obj, BufferItems::AnyAsBytes);
  if (!bytes) raise_type_error(std::string(context) + " expects a bytes-like object");
  return std::move(*bytes);
}

bool is_sequence_or_report(nb::handle obj) {
  try {
    return is_sequence(obj);
  } catch (nb::python_error& e) {
    // PyErr_WriteUnraisable reports the pending error, so the caught one has to be put back first;
    // the report also clears it.
    e.restore();
    PyErr_WriteUnraisable(obj.ptr());
    return false;
  }
}

void check_tuple_size(nb::handle obj, std::size_t n, const char* name) {
  if (!PyTuple_Check(obj.ptr())) raise_wrong_kind(obj, "PyTuple", name);
  // extract_float_tuple relies on this check, because it reads items with PyTuple_GET_ITEM, which
  // tests no bounds.
  const auto got = static_cast<std::size_t>(PyTuple_GET_SIZE(obj.ptr()));
  if (got != n) raise_tuple_length(n, got, name);
}

}  // namespace quarnel::py
