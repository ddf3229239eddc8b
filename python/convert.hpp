// Argument conversion shared by the binding files. A conversion that fails
// with TypeError is re-raised as TypeError "argument '{name}': {text}" with
// the original error as its cause; any other conversion error (OverflowError
// for an integer out of range) passes unchanged. With no name (a property
// setter) every conversion error passes unchanged. The texts of the
// conversion errors that several readers raise are built here and nowhere
// else. Also the one reader of Python buffers, the one reader of unsigned
// decimal text and the one property helper whose deletion is refused.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include "quarnel/utils/bytes.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <atomic>
#include <concepts>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarnel::py {

namespace nb = nanobind;

// A sequence's length is its own word, not a count of the items it gives:
// a length no Python list could hold is refused (the sequence could never
// be read to its end), and no more than a few items are reserved ahead of
// the items read.
inline bool sequence_length_possible(Py_ssize_t n) noexcept {
  return n <= PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*));
}
inline std::size_t sequence_reserve(Py_ssize_t n) noexcept {
  constexpr std::size_t kReserveAhead = 64;
  return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), kReserveAhead);
}

// With a Python error pending: wraps a TypeError as described above and
// throws it as nb::python_error; other errors are thrown as they are.
[[noreturn]] void raise_argument_error(const char* name);

// The conversion error texts. Readers raise them through the functions
// below; one that must raise another class (a settings reader's ValueError)
// takes the text itself.
// "'{type}' object cannot be converted to '{target}'", with the type name of `obj`.
std::string cannot_convert_text(nb::handle obj, std::string_view target);
// "expected tuple of length {expected}, but got tuple of length {got}".
std::string tuple_length_text(std::size_t expected, std::size_t got);
// "sequence of {n} items is too long".
std::string sequence_too_long_text(Py_ssize_t n);
// A str offered where a list of items is expected.
inline constexpr std::string_view kStrNotSequenceText = "Can't extract `str` to `Vec`";

// Each sets a pending TypeError with its text and raises it through
// raise_argument_error(name): with a name it becomes the argument error,
// with none it is raised as it is.
[[noreturn]] void raise_wrong_kind(nb::handle obj, const char* target, const char* name);
[[noreturn]] void raise_tuple_length(std::size_t expected, std::size_t got, const char* name);
[[noreturn]] void raise_str_not_sequence(const char* name);
// TypeError "sequence of {n} items is too long" when a sequence claims a
// length no Python list could hold (see sequence_length_possible).
void check_sequence_length(Py_ssize_t n);

// The value of text that is an optional "+" and then one or more ASCII
// digits (leading zeros allowed) and nothing else, when it is at most `max`;
// else none.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) noexcept;

namespace detail {
// `obj` as a Python int (via __index__), or the argument error.
nb::object as_index(nb::handle obj, const char* name);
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

// A 0-based page index: an int (or an object with __index__). A negative
// one raises ValueError "argument '{name}': a page index must be 0 or more,
// got {value}" (the argument prefix left out when there is no name), one
// past 2**64 - 1 OverflowError, a wrong kind the argument TypeError.
std::uint64_t extract_page_index(nb::handle obj, const char* name);

// The value of an int (or an object with __index__) that fits, else
// nothing; never raises and leaves no pending error.
std::optional<std::int64_t> try_int64(nb::handle obj);
std::optional<std::uint64_t> try_uint64(nb::handle obj);

// A list, a tuple or any collections.abc.Sequence (str and bytes included:
// callers test those first).
bool is_sequence(nb::handle obj);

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
// `setter(self, value)`; `doc` (when given) is the property's docstring.
void def_prop_no_delete(nb::handle cls, const char* name, nb::object getter, nb::object setter,
                        const char* doc = nullptr);
// The same from two callables, `get(self)` and `set(self, nb::handle value)`;
// the setter sees every value, None included, and converts it itself.
template <class Get, class Set>
void def_prop_no_delete(nb::handle cls, const char* name, Get&& get, Set&& set) {
  def_prop_no_delete(cls, name, nb::cpp_function(std::forward<Get>(get)),
                     nb::cpp_function(std::forward<Set>(set), nb::arg("self"), nb::arg("value").none()));
}

}  // namespace quarnel::py

namespace quarnel::py {

// A Python str as UTF-8.
std::string extract_str(nb::handle obj, const char* name);
// A sequence (not a str itself) of str.
std::vector<std::string> extract_str_sequence(nb::handle obj, const char* name);

// A dict whose keys and values are all str; anything else raises the
// argument TypeError naming `name`.
std::map<std::string, std::string, std::less<>> extract_string_map(nb::handle obj, const char* name);

// Floats as the module's representations write them, locale-free:
// plain_float gives the shortest round-trip decimal without exponent and
// without a fraction when whole (2.0 gives 2); debug_float always keeps a
// fraction (2.0 gives 2.0) and uses exponent form for magnitudes of 1e16
// and above or below 1e-4 (1e16, 1.5e-5). NaN, inf and -inf as written.
std::string plain_float(double v);
std::string debug_float(double v);
// "(a, b, ...)" of the debug forms.
std::string debug_float_tuple(std::span<const double> values);

// A string as the module's representations quote it: between double
// quotes, with backslash, double quote, tab, CR, LF and NUL written as \\,
// \", \t, \r, \n, \0, and every other non-printable character and every
// combining (grapheme-extending) mark as \u{h} in lowercase hexadecimal.
std::string quoted_string(std::string_view utf8);

// Which buffers count as bytes: any exporter read as its raw bytes, or only
// one whose items are unsigned single bytes (bytes, bytearray, a byte
// memoryview, mmap); a signed or wider array is then refused.
enum class BufferItems : std::uint8_t { AnyAsBytes, UnsignedBytes };

// A Python buffer held for the life of this object (released by the
// destructor, with the interpreter lock held). The Py_buffer record lives on
// the heap and never moves: an exporter may point its shape and strides
// into the record itself.
class HeldBuffer {
 public:
  // Nothing (and no pending error) when `obj` exports no buffer of `items`.
  static std::optional<HeldBuffer> get(nb::handle obj, BufferItems items);

  HeldBuffer(HeldBuffer&&) noexcept = default;
  HeldBuffer& operator=(HeldBuffer&&) = delete;
  ~HeldBuffer() {
    if (view_) PyBuffer_Release(view_.get());
  }

  const Py_buffer& view() const noexcept { return *view_; }
  // A copy of the contents in row-major order; raises when the exporter
  // cannot gather them.
  std::vector<std::uint8_t> copy() const;
  // Gives up the buffer to a new owner, who must release it.
  std::unique_ptr<Py_buffer> release() noexcept { return std::move(view_); }

 private:
  explicit HeldBuffer(std::unique_ptr<Py_buffer> view) noexcept : view_(std::move(view)) {}
  std::unique_ptr<Py_buffer> view_;
};

// A copy of the bytes `obj` exports, or nothing (no pending error) when it
// exports no buffer of `items`.
std::optional<std::vector<std::uint8_t>> copy_buffer_bytes(nb::handle obj, BufferItems items);

// Exclusive use of a native object for one method call. Python code that a
// call runs (a file object's `write`, another thread while the lock is
// released) may call back into the same object; that inner call raises
// RuntimeError "Already borrowed" instead of touching state the outer call
// is using.
class BorrowGuard {
 public:
  explicit BorrowGuard(std::atomic<bool>& busy);
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard() { busy_.store(false); }

 private:
  std::atomic<bool>& busy_;
};

}  // namespace quarnel::py

namespace quarnel::py {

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

// A copy of the bytes `obj` exports (contiguous or not), or TypeError
// "{context} expects a bytes-like object".
Bytes bytes_from_py(nb::handle obj, const char* context);

// is_sequence, except that an error raised by the instance test goes to
// the unraisable hook and the object counts as no sequence.
bool is_sequence_or_report(nb::handle obj);

// Calls f(item) for the items of a sequence, fetched by index from 0 to its
// length; a failing length or item fetch raises its Python error.
template <class F>
void for_each_sequence_item(nb::handle seq, F&& f) {
  const Py_ssize_t n = PySequence_Size(seq.ptr());
  if (n < 0) throw nb::python_error();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(seq.ptr(), i);
    if (item == nullptr) throw nb::python_error();
    f(nb::steal(item));
  }
}

// Raises TypeError "'{type}' object cannot be converted to 'Sequence'"
// without an argument prefix.
[[noreturn]] inline void raise_not_sequence(nb::handle obj) { raise_wrong_kind(obj, "Sequence", nullptr); }

// Raises the argument error naming `name` unless `obj` is a tuple of n items.
void check_tuple_size(nb::handle obj, std::size_t n, const char* name);

// A Python tuple of exactly N items, each convertible to a float; lists are
// refused. Failures raise the argument error naming `name`.
template <std::size_t N>
std::array<double, N> extract_float_tuple(nb::handle obj, const char* name) {
  check_tuple_size(obj, N, name);
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = extract_float(PyTuple_GET_ITEM(obj.ptr(), static_cast<Py_ssize_t>(i)), name);
  return out;
}

// A Python str of UTF-8 text.
inline nb::str to_py_str(std::string_view s) { return nb::str(s.data(), s.size()); }

// A new tuple of Python floats.
template <std::size_t N>
nb::tuple float_tuple(const std::array<double, N>& v) {
  nb::list items;
  for (const double x : v) items.append(nb::float_(x));
  return nb::tuple(items);
}

}  // namespace quarnel::py
