// The fast slots of the layout classes: what a page walk calls for nearly
// every object, given to each class as CPython type slots when the class is
// defined.
//
// - the box attributes (x0, y0, x1, y1, width, height, bbox) as getset
//   descriptors that read the record directly;
// - get_text() as a method of no arguments;
// - iteration: tp_iter of the page, text boxes, text lines and figures
//   makes the item iterator, whose tp_iternext makes one new Python object
//   per item and ends with a plain null return (no StopIteration object);
// - the mirrored __dict__ and attribute assignment (layout_mirror.hpp).
//
// These skip nanobind's overload dispatch, argument conversion and bound
// method objects; every other attribute of the classes is an ordinary
// nanobind property or method (bind_layout.cpp). A slot reached on an
// object whose record was never made raises TypeError; assigning to or
// deleting a box attribute raises AttributeError. Everything here runs with
// the interpreter lock held.
#pragma once

#include <Python.h>

#include "layout_records.hpp"

namespace quarnel::py::layout {

// The type slots of the class whose record is R, for nb::type_slots; the
// table lives as long as the process (the class points into it).
template <class R>
PyType_Slot* type_slots();

}  // namespace quarnel::py::layout
