/*
 * Makes the Python values behind the class properties and keeps a one-entry cache of font names.
 * The float list and tuple belong to an nb::object before they are filled, so a float that can't
 * be made throws and releases the half-filled container. graphicstate builds on tuple_of for its
 * colours.
 */
#include "layout_values.hpp"

#include <string>

#include "objects.hpp"

namespace quarnel::py::layout {

PyObject* font_str(std::string_view name) {
  static std::string last_name;
  static PyObject* last = nullptr;  // kept for the life of the process, like the module's other caches
  if (last == nullptr || last_name != name) {
    // Made before the old str is released: if this throws, last and last_name still belong
    // together.
    PyObject* s = new_str(name);
    Py_XDECREF(last);
    last = s;
    last_name.assign(name);
  }
  // The caller gets a reference of its own, so its str outlives the cache moving on to another
  // name.
  return Py_NewRef(last);
}

nb::object colour_list(const std::optional<std::span<const double>>& c) {
  if (!c) return nb::none();
  nb::object l = nb::steal(checked(PyList_New(static_cast<Py_ssize_t>(c->size()))));
  for (std::size_t k = 0; k < c->size(); ++k) {
    PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(k), checked(PyFloat_FromDouble((*c)[k])));
  }
  return l;
}

nb::object tuple_of(std::span<const double> values) {
  nb::object t = nb::steal(checked(PyTuple_New(static_cast<Py_ssize_t>(values.size()))));
  for (std::size_t k = 0; k < values.size(); ++k) {
    PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(k), checked(PyFloat_FromDouble(values[k])));
  }
  return t;
}

nb::object graphicstate(const LTChar& c) {
  nb::object ns = nb::module_::import_("types").attr("SimpleNamespace")();
  auto colour_value = [](const std::optional<ColorComponents>& col) -> nb::object {
    if (!col) return nb::int_(0);
    return tuple_of(col->values());
  };
  nb::setattr(ns, "scolor", colour_value(c.stroking_color));
  nb::setattr(ns, "ncolor", colour_value(c.non_stroking_color));
  if (c.ncs) nb::setattr(ns, "ncs", name_to_psliteral(c.ncs->view()));
  if (c.scs) nb::setattr(ns, "scs", name_to_psliteral(c.scs->view()));
  return ns;
}

}  // namespace quarnel::py::layout
