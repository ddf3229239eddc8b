// The LAParams class: a plain mutable record of the layout parameters. It
// stores what it is given; the core checks the values only when an
// extraction or converter uses them.
#include <Python.h>

#include <string>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "params.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

std::optional<double> boxes_flow_from(nb::handle obj, const char* name) {
  if (obj.is_none()) return std::nullopt;
  return extract_float(obj, name);
}

std::string repr(const PyLAParams& p) {
  return "LAParams(line_overlap=" + plain_float(p.line_overlap) + ", char_margin=" + plain_float(p.char_margin) +
         ", line_margin=" + plain_float(p.line_margin) + ", word_margin=" + plain_float(p.word_margin) +
         ", boxes_flow=" + (p.boxes_flow ? "Some(" + debug_float(*p.boxes_flow) + ")" : std::string("None")) +
         ", detect_vertical=" + (p.detect_vertical ? "true" : "false") +
         ", all_texts=" + (p.all_texts ? "true" : "false") + ")";
}

template <auto Field>
void float_property(nb::handle cls, const char* name) {
  def_prop_no_delete(
      cls, name, [](const PyLAParams& self) { return self.*Field; },
      [](PyLAParams& self, nb::handle v) { self.*Field = extract_float(v, nullptr); });
}

template <auto Field>
void bool_property(nb::handle cls, const char* name) {
  def_prop_no_delete(
      cls, name, [](const PyLAParams& self) { return self.*Field; },
      [](PyLAParams& self, nb::handle v) { self.*Field = extract_bool_like(v, nullptr); });
}

}  // namespace

LAParams laparams_to_core(const PyLAParams& p) {
  auto made = LAParams::create(p);
  if (!made) {
    raise_value_error("boxes_flow should be None, or a number between -1 and +1");
  }
  return *made;
}

std::optional<PyLAParams> laparams_from_arg(nb::handle obj, const char* name) {
  if (obj.is_none()) return std::nullopt;
  PyLAParams* p = nullptr;
  if (!nb::try_cast<PyLAParams*>(obj, p) || p == nullptr) raise_wrong_kind(obj, "LAParams", name);
  return *p;
}

std::optional<LAParams> laparams_to_core(const std::optional<PyLAParams>& p) {
  if (!p) return std::nullopt;
  return laparams_to_core(*p);
}

void register_laparams(nb::module_& m) {
  const PyLAParams d;
  const nb::object boxes_flow_default = d.boxes_flow ? nb::object(nb::float_(*d.boxes_flow)) : nb::none();
  // The text signature shows the defaults as Python writes them.
  const auto py_repr = [](nb::handle v) { return std::string(nb::repr(v).c_str()); };
  const std::string signature =
      "def __init__(self, line_overlap=" + py_repr(nb::float_(d.line_overlap)) +
      ", char_margin=" + py_repr(nb::float_(d.char_margin)) + ", line_margin=" + py_repr(nb::float_(d.line_margin)) +
      ", word_margin=" + py_repr(nb::float_(d.word_margin)) + ", boxes_flow=" + py_repr(boxes_flow_default) +
      ", detect_vertical=" + py_repr(nb::bool_(d.detect_vertical)) + ", all_texts=" + py_repr(nb::bool_(d.all_texts)) +
      ")";
  auto cls = nb::class_<PyLAParams>(m, "LAParams", "Layout analysis parameters.")
                 .def(
                     "__init__",
                     [](PyLAParams* self, nb::handle line_overlap, nb::handle char_margin, nb::handle line_margin,
                        nb::handle word_margin, nb::handle boxes_flow, nb::handle detect_vertical,
                        nb::handle all_texts) {
                       PyLAParams p;
                       p.line_overlap = extract_float(line_overlap, "line_overlap");
                       p.char_margin = extract_float(char_margin, "char_margin");
                       p.line_margin = extract_float(line_margin, "line_margin");
                       p.word_margin = extract_float(word_margin, "word_margin");
                       p.boxes_flow = boxes_flow_from(boxes_flow, "boxes_flow");
                       p.detect_vertical = extract_bool_like(detect_vertical, "detect_vertical");
                       p.all_texts = extract_bool_like(all_texts, "all_texts");
                       new (self) PyLAParams(p);
                     },
                     "line_overlap"_a.none() = d.line_overlap, "char_margin"_a.none() = d.char_margin,
                     "line_margin"_a.none() = d.line_margin, "word_margin"_a.none() = d.word_margin,
                     "boxes_flow"_a.none() = boxes_flow_default, "detect_vertical"_a.none() = d.detect_vertical,
                     "all_texts"_a.none() = d.all_texts, nb::sig(signature.c_str()))
                 .def("__repr__", &repr);
  float_property<&PyLAParams::line_overlap>(cls, "line_overlap");
  float_property<&PyLAParams::char_margin>(cls, "char_margin");
  float_property<&PyLAParams::line_margin>(cls, "line_margin");
  float_property<&PyLAParams::word_margin>(cls, "word_margin");
  def_prop_no_delete(
      cls, "boxes_flow",
      [](const PyLAParams& self) -> nb::object {
        if (!self.boxes_flow) return nb::none();
        return nb::float_(*self.boxes_flow);
      },
      [](PyLAParams& self, nb::handle v) { self.boxes_flow = boxes_flow_from(v, nullptr); });
  bool_property<&PyLAParams::detect_vertical>(cls, "detect_vertical");
  bool_property<&PyLAParams::all_texts>(cls, "all_texts");
}

}  // namespace quarnel::py
