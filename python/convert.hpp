// Argument conversion shared by the binding files. A conversion that fails
// with TypeError is re-raised as TypeError "argument '{name}': {text}" with
// the original error as its cause; any other conversion error (OverflowError
// for an integer out of range) passes unchanged. With no name (a property
// setter) every conversion error passes unchanged.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <concepts>
#include <string>
#include <cstdint>
#include <vector>

namespace quarnel::py {

namespace nb = nanobind;

// With a Python error pending: wraps a TypeError as described above and
// throws it as nb::python_error; other errors are thrown as they are.
[[noreturn]] void raise_argument_error(const char* name);

// Sets a pending TypeError "'{type}' object cannot be converted to '{target}'"
// for `obj` and raises it through raise_argument_error(name).
[[noreturn]] void raise_wrong_kind(nb::handle obj, const char* target, const char* name);

namespace detail {
// The integer value of `obj` (via __index__) in [lo, hi]; `what` names the
// range in the OverflowError text.
std::int64_t int_in_range(nb::handle obj, std::int64_t lo, std::int64_t hi, const char* what, const char* name);
std::uint64_t uint_in_range(nb::handle obj, std::uint64_t hi, const char* what, const char* name);
template <class T>
constexpr const char* int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "a signed 8-bit integer" : "an unsigned 8-bit integer";
    case 2: return s ? "a signed 16-bit integer" : "an unsigned 16-bit integer";
    case 4: return s ? "a signed 32-bit integer" : "an unsigned 32-bit integer";
    default: return s ? "a signed 64-bit integer" : "an unsigned 64-bit integer";
  }
}
}  // namespace detail

// A Python int (or an object with __index__) that fits T. Wrong kinds raise
// the argument TypeError, values outside T an OverflowError.
template <std::integral T>
T extract_int(nb::handle obj, const char* name) {
  if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(detail::int_in_range(obj, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                               detail::int_name<T>(), name));
  } else {
    return static_cast<T>(detail::uint_in_range(obj, std::numeric_limits<T>::max(), detail::int_name<T>(), name));
  }
}

// A Python bool, nothing else.
bool extract_bool(nb::handle obj, const char* name);

// A sequence (not a str) of ints that each fit T.
template <std::integral T>
std::vector<T> extract_int_sequence(nb::handle obj, const char* name);

}  // namespace quarnel::py

namespace quarnel::py {

// A Python float (or an object with __float__ or __index__). Wrong kinds
// raise the argument TypeError.
double extract_float(nb::handle obj, const char* name);

// A Python bool or a NumPy boolean scalar.
bool extract_bool_like(nb::handle obj, const char* name);

// Installs on `cls` a property whose deletion raises AttributeError
// "can't delete attribute" (the text every settable property of the module
// gives), reading through `getter(self)` and writing through
// `setter(self, value)`.
void def_prop_no_delete(nb::handle cls, const char* name, nb::object getter, nb::object setter);

}  // namespace quarnel::py

namespace quarnel::py {

// A Python str as UTF-8.
std::string extract_str(nb::handle obj, const char* name);

}  // namespace quarnel::py

namespace quarnel::py {

// Raises `type` (a Python exception class) with the text.
[[noreturn]] void raise_message(PyObject* type, const std::string& text);

// Calls fn(key, value) for each item of a dict (a subclass's own items()
// is not used), holding owned references; the dict's own iterator raises
// RuntimeError "dictionary changed size during iteration" (or "dictionary
// keys changed during iteration") when fn changes the dict.
template <class Fn>
void for_each_dict_item(nb::handle dict, Fn&& fn) {
  const nb::object items = nb::borrow(reinterpret_cast<PyObject*>(&PyDict_Type)).attr("items")(dict);
  const nb::object it = nb::steal(PyObject_GetIter(items.ptr()));
  if (!it.is_valid()) throw nb::python_error();
  for (;;) {
    PyObject* pair = PyIter_Next(it.ptr());
    if (pair == nullptr) {
      if (PyErr_Occurred()) throw nb::python_error();
      return;
    }
    const nb::object owned = nb::steal(pair);
    fn(nb::borrow(PyTuple_GET_ITEM(pair, 0)), nb::borrow(PyTuple_GET_ITEM(pair, 1)));
  }
}

}  // namespace quarnel::py
