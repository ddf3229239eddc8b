// Argument conversion shared by the binding files. A conversion that fails
// with TypeError is re-raised as TypeError "argument '{name}': {text}" with
// the original error as its cause; any other conversion error (OverflowError
// for an integer out of range) passes unchanged. With no name (a property
// setter) every conversion error passes unchanged.
#pragma once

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

#include <array>

#include "quarnel/utils/bytes.hpp"

namespace quarnel::py {

// A copy of the bytes `obj` exports (contiguous or not), or TypeError
// "{context} expects a bytes-like object".
Bytes bytes_from_py(nb::handle obj, const char* context);

// True for a list or tuple (or a subclass) and for any instance of
// collections.abc.Sequence. An error raised by the instance test itself goes
// to the unraisable hook and the object counts as no sequence.
bool is_sequence(nb::handle obj);

// Raises TypeError "'{type}' object cannot be converted to 'Sequence'"
// without an argument prefix.
[[noreturn]] void raise_not_sequence(nb::handle obj);

// A Python tuple of exactly N items, each convertible to a float; lists are
// refused. Failures raise the argument error naming `name`.
std::vector<double> extract_float_tuple(nb::handle obj, std::size_t n, const char* name);
template <std::size_t N>
std::array<double, N> extract_float_tuple(nb::handle obj, const char* name) {
  const std::vector<double> v = extract_float_tuple(obj, N, name);
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
  return out;
}

// A new tuple of Python floats.
template <std::size_t N>
nb::tuple float_tuple(const std::array<double, N>& v) {
  nb::list items;
  for (const double x : v) items.append(nb::float_(x));
  return nb::tuple(items);
}

}  // namespace quarnel::py
