// The LAParams class: a plain mutable record of the layout parameters. It
// stores what it is given; the core checks the values only when an
// extraction or converter uses them.
#include <Python.h>

#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "params.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// boxes_flow is the one parameter where None is a value of its own, so it is taken out before
// extract_float sees it. The range is not looked at: 1.5 is returned here and refused in
// laparams_to_core. The property setter passes nullptr as the name, the constructor the argument's
// name.
std::optional<double> boxes_flow_from(nb::handle obj, const char* name) {
  if (obj.is_none()) return std::nullopt;
  return extract_float(obj, name);
}

// The text is for reading and cannot be pasted back as a constructor call: a set boxes_flow is
// wrapped as Some(...), an absent one is None, and the booleans are written true and false in
// lower case.
std::string repr(const PyLAParams& p) {
  return "LAParams(line_overlap=" + plain_float(p.line_overlap) + ", char_margin=" + plain_float(p.char_margin) +
         ", line_margin=" + plain_float(p.line_margin) + ", word_margin=" + plain_float(p.word_margin) +
         ", boxes_flow=" + (p.boxes_flow ? "Some(" + debug_float(*p.boxes_flow) + ")" : std::string("None")) +
         ", detect_vertical=" + (p.detect_vertical ? "true" : "false") +
         ", all_texts=" + (p.all_texts ? "true" : "false") + ")";
}

// A property whose setter sees every value, None included, and converts it
// itself.
template <class Get, class Set>
void documented_property(nb::handle cls, const char* name, Get&& get, Set&& set, const char* doc) {
  // nanobind wants annotations for all arguments of a function or for none, so self has to be
  // named because value needs its none() mark. The getter and setter are forwarded, as each is
  // used once.
  def_prop_no_delete(cls, name, nb::cpp_function(std::forward<Get>(get)),
                     nb::cpp_function(std::forward<Set>(set), nb::arg("self"), nb::arg("value").none()), doc);
}

// The member pointer is a template argument, so the two lambdas capture nothing and one definition
// serves the four float fields. The conversion finishes before the store: a refused value leaves
// the old one in place.
template <auto Field>
void float_property(nb::handle cls, const char* name, const char* doc) {
  documented_property(
      cls, name, [](const PyLAParams& self) { return self.*Field; },
      [](PyLAParams& self, nb::handle v) { self.*Field = extract_float(v, nullptr); }, doc);
}

// The same scheme for the two flags, with extract_bool_like in place of extract_float. None
// reaches it as well, so the refusal comes from the reader and not from nanobind's argument
// matching.
template <auto Field>
void bool_property(nb::handle cls, const char* name, const char* doc) {
  documented_property(
      cls, name, [](const PyLAParams& self) { return self.*Field; },
      [](PyLAParams& self, nb::handle v) { self.*Field = extract_bool_like(v, nullptr); }, doc);
}

// help(LAParams). The first argument group is what the analysis measures
// characters by, in the order the analysis uses them.
constexpr const char* kLAParamsDoc =
    "Layout analysis parameters.\n\n"
    "How the layout analysis of extract_text, extract_pages (and their _from_path and\n"
    "_with_images forms), extract_pages_async, process_page and process_pages groups a page's\n"
    "characters into text lines (LTTextLineHorizontal, LTTextLineVertical), the lines into\n"
    "text boxes (LTTextBoxHorizontal, LTTextBoxVertical) and the boxes into reading order.\n"
    "Lengths are measured in characters' sizes, so the values do not depend on the font size.\n"
    "The object stores what it is given and is read each time it is passed to a call: a later\n"
    "change does not reach a call or a converter already made. Every argument is also a\n"
    "property of the same name, read and assigned with the same conversions (del raises\n"
    "AttributeError).\n\n"
    "Args:\n"
    "    line_overlap (float, default 0.5): two characters painted one after the other are on\n"
    "        one line when they overlap across it by more than this share of the smaller one's\n"
    "        height (width for vertical text) and are near enough (char_margin).\n"
    "    char_margin (float, default 2.0): the largest gap between two characters of a line,\n"
    "        in times the wider one's width (the taller one's height for vertical text).\n"
    "    line_margin (float, default 0.5): two text lines are in one text box when the gap\n"
    "        between them is less than this many times the line's height (width for vertical\n"
    "        text) and, within that margin, their heights are equal and their left edges,\n"
    "        right edges or centres line up.\n"
    "    word_margin (float, default 0.1): a gap inside a line wider than this many times the\n"
    "        next character's size (the larger of its width and height) is a word break: a\n"
    "        space (an LTAnno ' ') is put there.\n"
    "    boxes_flow (float or None, default 0.5): how text boxes are put in reading order,\n"
    "        from -1 to +1. Nearby boxes are gathered into a hierarchy of groups (the\n"
    "        textgroup elements of XMLConverter and HTMLConverter output), and the members of\n"
    "        each group are ordered by their position: -1 counts only the horizontal one\n"
    "        (left to right), +1 only the vertical one (top to bottom), values between weigh\n"
    "        both. None: no groups; boxes ordered top to bottom, then left to right (vertical\n"
    "        boxes first, right to left). A value outside -1..+1, or NaN, is stored without\n"
    "        complaint and refused when the object is used: the call or converter that is\n"
    "        given it raises ValueError \"boxes_flow should be None, or a number between -1\n"
    "        and +1\" before any page is read.\n"
    "    detect_vertical (bool, default False): also look for vertical text (characters\n"
    "        stacked top to bottom): True makes LTTextLineVertical and LTTextBoxVertical where\n"
    "        characters line up so.\n"
    "    all_texts (bool, default False): kept for compatibility and read by no step: the\n"
    "        text inside figures (LTFigure) is never grouped into lines and boxes, whatever\n"
    "        its value.\n\n"
    "line_overlap, char_margin, line_margin and word_margin take any number Python converts\n"
    "to float (int, float, bool, an object with __float__ or __index__), stored as given:\n"
    "negative, infinite and NaN values included. boxes_flow takes the same, or None.\n"
    "detect_vertical and all_texts take only True or False (NumPy booleans too): 0, 1 or None\n"
    "raise TypeError.\n\n"
    "Raises:\n"
    "    TypeError: a value of the wrong kind (\"argument '<name>': ...\"), in the constructor\n"
    "        or an assignment.\n";

}  // namespace

// The point where stored values are first checked. A failed create() is reported with this one
// message whatever its cause, so a further check added there would need a message of its own.
// raise_value_error has to throw, because the line after it dereferences the result.
LAParams laparams_to_core(const PyLAParams& p) {
  auto made = LAParams::create(p);
  if (!made) {
    raise_value_error("boxes_flow should be None, or a number between -1 and +1");
  }
  return *made;
}

// Gives a copy of the record, so a later change to the Python object does not reach the caller.
// The values are not checked here, just the type.
std::optional<PyLAParams> laparams_from_arg(nb::handle obj, const char* name) {
  if (obj.is_none()) return std::nullopt;
  PyLAParams* p = nullptr;
  // A cast to a pointer can succeed with a null result, which is why p is tested as well.
  // raise_wrong_kind has to throw, since p is dereferenced next.
  if (!nb::try_cast<PyLAParams*>(obj, p) || p == nullptr) raise_wrong_kind(obj, "LAParams", name);
  return *p;
}

// Carries an absent value through, so the result of laparams_from_arg can be passed on directly.
// The inner call gets a PyLAParams, which matches the overload above exactly, and is therefore no
// recursion.
std::optional<LAParams> laparams_to_core(const std::optional<PyLAParams>& p) {
  if (!p) return std::nullopt;
  return laparams_to_core(*p);
}

void register_laparams(nb::module_& m) {
  // A default-constructed record is the source of the defaults for both the argument list and the
  // shown signature, so changing one in PyLAParams updates both. The defaults written out in
  // kLAParamsDoc are plain text and have to be changed by hand.
  const PyLAParams d;
  // Both branches are brought to nb::object, as a float and None have no closer common type here.
  // An empty default would thus appear as None in the signature and the argument list alike.
  const nb::object boxes_flow_default = d.boxes_flow ? nb::object(nb::float_(*d.boxes_flow)) : nb::none();
  // The text signature shows the defaults as Python writes them.
  const auto py_repr = [](nb::handle v) { return std::string(nb::repr(v).c_str()); };
  // This text replaces the signature nanobind would generate but does not affect how arguments are
  // matched, so names and order have to be kept in step with the annotations below. Going through
  // Python's repr gives 2.0 for a char_margin of 2 and False for a flag, where the class's own
  // repr writes false. The string has to outlive the statement that defines __init__, which takes
  // a pointer into it.
  const std::string signature =
      "def __init__(self, line_overlap=" + py_repr(nb::float_(d.line_overlap)) +
      ", char_margin=" + py_repr(nb::float_(d.char_margin)) + ", line_margin=" + py_repr(nb::float_(d.line_margin)) +
      ", word_margin=" + py_repr(nb::float_(d.word_margin)) + ", boxes_flow=" + py_repr(boxes_flow_default) +
      ", detect_vertical=" + py_repr(nb::bool_(d.detect_vertical)) + ", all_texts=" + py_repr(nb::bool_(d.all_texts)) +
      ")";
  // The class is defined without dynamic_attr, so assigning to a misspelt parameter name raises
  // AttributeError instead of being stored unnoticed. The handle is kept because the properties
  // are added to it below.
  auto cls = nb::class_<PyLAParams>(m, "LAParams", kLAParamsDoc)
                 .def(
                     "__init__",
                     [](PyLAParams* self, nb::handle line_overlap, nb::handle char_margin, nb::handle line_margin,
                        nb::handle word_margin, nb::handle boxes_flow, nb::handle detect_vertical,
                        nb::handle all_texts) {
                       // Filled as a local and copied into self at the end, so a refused argument
                       // leaves self unconstructed. The conversions follow the order of the
                       // signature, which decides which of several wrong arguments is reported.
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
  // One line each; help(LAParams) says what each value does.
  float_property<&PyLAParams::line_overlap>(cls, "line_overlap",
                                            "float: the share of the smaller character's height two characters "
                                            "of a line overlap by (see help(LAParams)).");
  // The float setters apply no range check of their own; a number that extract_float returns is
  // stored as it is.
  float_property<&PyLAParams::char_margin>(cls, "char_margin",
                                           "float: the largest gap between two characters of a line, in "
                                           "character widths (see help(LAParams)).");
  float_property<&PyLAParams::line_margin>(cls, "line_margin",
                                           "float: the largest gap between two lines of a text box, in line "
                                           "heights (see help(LAParams)).");
  float_property<&PyLAParams::word_margin>(cls, "word_margin",
                                           "float: the gap, in character sizes, past which a line gets a space "
                                           "between words (see help(LAParams)).");
  // float_property does not fit here, because the field is an optional: its getter would not give
  // Python a plain float or None, and its setter would refuse None. The two lambdas do this by
  // hand.
  documented_property(
      cls, "boxes_flow",
      [](const PyLAParams& self) -> nb::object {
        // The return type is spelled out as nb::object because the two returns differ in type and
        // could not be deduced together.
        if (!self.boxes_flow) return nb::none();
        return nb::float_(*self.boxes_flow);
      },
      [](PyLAParams& self, nb::handle v) { self.boxes_flow = boxes_flow_from(v, nullptr); },
      "float or None: the reading order of text boxes, from -1 (left to right) to +1 (top to "
      "bottom); None: no groups. Checked only when used (see help(LAParams)).");
  bool_property<&PyLAParams::detect_vertical>(cls, "detect_vertical",
                                              "bool: whether vertical text is looked for (see help(LAParams)).");
  // Although the analysis does not use it, the flag is converted, stored and shown in the repr
  // like the other one, so a value of the wrong kind is still refused.
  bool_property<&PyLAParams::all_texts>(cls, "all_texts",
                                        "bool: kept for compatibility; no step of the analysis reads it.");
}

}  // namespace quarnel::py
