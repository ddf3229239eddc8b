// The tolerant cast functions: Python values of any kind to numbers and
// tuples of numbers, answering None instead of raising. Arguments go through
// a lenient converter of their own (never names, streams or references),
// then through the core casts.
//
// The converter walks containers recursively: a container met again on its
// own path (a list holding itself) and nesting deeper than
// limits::kMaxPyConversionDepth are "not convertible", so no Python value
// can exhaust the stack or cost work exponential in its size.
#include <Python.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/model/casting.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// Errors of the instance test are discarded, like every other Python error
// met on the way.
bool is_sequence_quietly(nb::handle obj) {
  try {
    return is_sequence(obj);
  } catch (nb::python_error&) {
    return false;
  }
}

class LenientConverter {
 public:
  std::optional<PDFObject> convert(nb::handle obj) {
    PyObject* o = obj.ptr();
    if (o == Py_None) return PDFObject();
    if (PyBool_Check(o)) return PDFObject(o == Py_True);
    if (const std::optional<std::int64_t> i = try_int64(obj)) return PDFObject(*i);
    // float, an int beyond 64 bits, anything with __float__ or __index__.
    const double d = PyFloat_AsDouble(o);
    if (!(d == -1.0 && PyErr_Occurred())) return PDFObject(d);
    PyErr_Clear();
    if (PyBytes_Check(o)) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
      return PDFObject::string(Bytes(p, p + PyBytes_GET_SIZE(o)));
    }
    if (PyUnicode_Check(o)) {
      // A str with a lone surrogate has no UTF-8 form. It is not convertible
      // here: walked as a sequence, its one-character items are again such
      // strings, without end.
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(o, &n);
      if (s == nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      return PDFObject::string(std::string_view(s, static_cast<std::size_t>(n)));
    }
    if (PyDict_Check(o)) return container(o, [&] { return dict(o); });
    if (is_sequence_quietly(obj)) return container(o, [&] { return sequence(o); });
    return std::nullopt;
  }

 private:
  template <class F>
  std::optional<PDFObject> container(PyObject* o, F&& walk) {
    if (path_.size() >= limits::kMaxPyConversionDepth) return std::nullopt;
    if (std::find(path_.begin(), path_.end(), o) != path_.end()) return std::nullopt;
    path_.push_back(o);
    std::optional<PDFObject> out = walk();
    path_.pop_back();
    return out;
  }

  std::optional<PDFObject> dict(PyObject* o) {
    PDFDict out;
    // Items are copied first: converting a value may run Python code that
    // changes the dict.
    const nb::list items = nb::steal<nb::list>(PyDict_Items(o));
    if (!items.is_valid()) {
      PyErr_Clear();
      return std::nullopt;
    }
    for (nb::handle item : items) {
      const nb::handle k = PyTuple_GET_ITEM(item.ptr(), 0);
      if (!PyUnicode_Check(k.ptr())) return std::nullopt;
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(k.ptr(), &n);
      if (s == nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      std::optional<PDFObject> v = convert(PyTuple_GET_ITEM(item.ptr(), 1));
      if (!v) return std::nullopt;
      out.set(std::string(s, static_cast<std::size_t>(n)), std::move(*v));
    }
    return PDFObject(std::move(out));
  }

  std::optional<PDFObject> sequence(PyObject* o) {
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
      PyErr_Clear();
      return std::nullopt;
    }
    PDFArray out;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_GetItem(o, i);
      if (item == nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      const nb::object owned = nb::steal(item);
      std::optional<PDFObject> v = convert(owned);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return PDFObject(std::move(out));
  }

  // Containers being walked, outermost first.
  std::vector<PyObject*> path_;
};

std::optional<PDFObject> obj_to_pdf(nb::handle obj) { return LenientConverter().convert(obj); }

template <std::size_t N>
nb::object tuple_or_none(const std::optional<std::array<double, N>>& v) {
  if (!v) return nb::none();
  return float_tuple(*v);
}

// Converts every argument left to right; the first that is not convertible
// makes the whole result None.
template <std::size_t N, class Cast>
nb::object cast_all(const std::array<nb::handle, N>& args, Cast&& cast) {
  std::array<PDFObject, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    std::optional<PDFObject> v = obj_to_pdf(args[i]);
    if (!v) return nb::none();
    values[i] = std::move(*v);
  }
  return std::apply([&](const auto&... v) { return tuple_or_none(cast(v...)); }, values);
}

}  // namespace

void register_tolerant_casts(nb::module_& m) {
  m.def(
      "safe_int",
      [](nb::handle obj) -> nb::object {
        const std::optional<PDFObject> v = obj_to_pdf(obj);
        if (!v || !v->is_int()) return nb::none();
        return nb::int_(*v->as_int());
      },
      "obj"_a.none(), nb::sig("def safe_int(obj)"),
      "obj when it is an int, else None.\n\n"
      "Args:\n"
      "    obj (any): the value. Only an int of 64 bits or less counts: a bool, a float, a\n"
      "        numeric str and a larger int give None.\n\n"
      "Returns:\n    int or None. Nothing is raised.\n");
  m.def(
      "safe_float",
      [](nb::handle obj) -> nb::object {
        const std::optional<PDFObject> v = obj_to_pdf(obj);
        if (!v) return nb::none();
        const std::optional<double> d = safe_float(*v);
        if (!d) return nb::none();
        return nb::float_(*d);
      },
      "obj"_a.none(), nb::sig("def safe_float(obj)"),
      "obj as a float, or None when it is not a number.\n\n"
      "Args:\n"
      "    obj (any): the value.\n\n" QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    float or None.\n");
  m.def(
      "safe_matrix",
      [](nb::handle a, nb::handle b, nb::handle c, nb::handle d, nb::handle e, nb::handle f) {
        return cast_all<6>({a, b, c, d, e, f}, [](const auto&... v) { return safe_matrix(v...); });
      },
      "a"_a.none(), "b"_a.none(), "c"_a.none(), "d"_a.none(), "e"_a.none(), "f"_a.none(),
      nb::sig("def safe_matrix(a, b, c, d, e, f)"),
      "The six values as a matrix, or None when one is not a number.\n\n"
      "Args:\n"
      "    a, b, c, d, e, f (any): the matrix (a, b, c, d, e, f), in that order.\n\n" QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    tuple of 6 floats, or None.\n");
  m.def(
      "safe_rgb",
      [](nb::handle r, nb::handle g, nb::handle b) {
        return cast_all<3>({r, g, b}, [](const auto&... v) { return safe_rgb(v...); });
      },
      "r"_a.none(), "g"_a.none(), "b"_a.none(), nb::sig("def safe_rgb(r, g, b)"),
      "The three values as an RGB colour, or None when one is not a number.\n\n"
      "Args:\n"
      "    r, g, b (any): red, green and blue (taken as they are, not limited to 0..1).\n\n"
      QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    tuple of 3 floats, or None.\n");
  m.def(
      "safe_cmyk",
      [](nb::handle c, nb::handle mm, nb::handle y, nb::handle k) {
        return cast_all<4>({c, mm, y, k}, [](const auto&... v) { return safe_cmyk(v...); });
      },
      "c"_a.none(), "m"_a.none(), "y"_a.none(), "k"_a.none(), nb::sig("def safe_cmyk(c, m, y, k)"),
      "The four values as a CMYK colour, or None when one is not a number.\n\n"
      "Args:\n"
      "    c, m, y, k (any): cyan, magenta, yellow and black (taken as they are).\n\n"
      QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    tuple of 4 floats, or None.\n");
  m.def(
      "safe_rect",
      [](nb::handle a, nb::handle b, nb::handle c, nb::handle d) {
        return cast_all<4>({a, b, c, d}, [](const auto&... v) { return safe_rect(v...); });
      },
      "a"_a.none(), "b"_a.none(), "c"_a.none(), "d"_a.none(), nb::sig("def safe_rect(a, b, c, d)"),
      "The four values as a rectangle, or None when one is not a number.\n\n"
      "Args:\n"
      "    a, b, c, d (any): x0, y0, x1 and y1, in that order (not reordered).\n\n"
      QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    tuple of 4 floats, or None.\n");
  m.def(
      "safe_rect_list",
      [](nb::handle obj) -> nb::object {
        const std::optional<PDFObject> v = obj_to_pdf(obj);
        if (!v) return nb::none();
        return tuple_or_none(safe_rect_list(*v));
      },
      "obj"_a.none(), nb::sig("def safe_rect_list(obj)"),
      "The first four items of a sequence as a rectangle, or None.\n\n"
      "Args:\n"
      "    obj (any): a list, tuple or other sequence (not a str) of at least four items whose\n"
      "        first four are numbers. Later items are not read as numbers, but one that is no\n"
      "        plain value (a number, str, bytes, bool, None, or a list, tuple or dict of such)\n"
      "        gives None too, as does anything else.\n\n" QUARNEL_DOC_CAST_VALUE "\n"
      "Returns:\n    tuple of 4 floats, or None.\n");
}

}  // namespace quarnel::py
