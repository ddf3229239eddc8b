#include "layout_slots.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "layout_mirror.hpp"
#include "layout_values.hpp"

namespace quarnel::py::layout {

namespace {

// ---- Core objects to Python objects ---------------------------------------------

nb::object make_char(const LTChar& c, const CoreOwner& owner) {
  return new_instance(g_types.chr, PyLTChar{{owner, &c}});
}

nb::object make_anno(std::string_view text) { return new_instance(g_types.anno, PyLTAnno{std::string(text), true}); }

// Built in place: a graphic's record is large (the values a graphic built
// from Python keeps), and a view leaves all of them empty.
template <class R>
nb::object make_graphic(nb::handle type, const LTCurve& curve, const CoreOwner& owner) {
  nb::object o = nb::inst_alloc(type);
  R* record = new (nb::inst_ptr<R>(o)) R();
  record->owner = owner;
  record->core = &curve;
  nb::inst_mark_ready(o);
  return o;
}

template <class R, class T>
nb::object make_view(nb::handle type, const T& core, const CoreOwner& owner) {
  return new_instance(type, R{{owner, &core}});
}

nb::object make_line(const TextLineType& line, const CoreOwner& owner) {
  if (const auto* h = std::get_if<LTTextLineHorizontal>(&line.value)) {
    return make_view<PyLTTextLineHorizontal>(g_types.line_h, *h, owner);
  }
  return make_view<PyLTTextLineVertical>(g_types.line_v, std::get<LTTextLineVertical>(line.value), owner);
}

nb::object make_element(const TextLineElement& e, const CoreOwner& owner) {
  if (const auto* c = std::get_if<LTChar>(&e)) return make_char(*c, owner);
  return make_anno(std::get<LTAnno>(e).text);
}

nb::object make_item(const LTItem& item, const CoreOwner& owner) {
  switch (item.kind()) {
    case LTItemKind::kChar: return make_char(std::get<LTChar>(item.value), owner);
    case LTItemKind::kAnno: return make_anno(std::get<LTAnno>(item.value).text);
    case LTItemKind::kCurve: return make_graphic<PyLTCurve>(g_types.curve, std::get<LTCurve>(item.value), owner);
    case LTItemKind::kLine: return make_graphic<PyLTLine>(g_types.line, std::get<LTLine>(item.value).curve, owner);
    case LTItemKind::kRect: return make_graphic<PyLTRect>(g_types.rect, std::get<LTRect>(item.value).curve, owner);
    case LTItemKind::kImage: return make_view<PyLTImage>(g_types.image, std::get<LTImage>(item.value), owner);
    case LTItemKind::kTextLine: return make_line(std::get<TextLineType>(item.value), owner);
    case LTItemKind::kTextBox: {
      const TextBoxType& box = std::get<TextBoxType>(item.value);
      if (const auto* h = std::get_if<LTTextBoxHorizontal>(&box.value)) {
        return make_view<PyLTTextBoxHorizontal>(g_types.box_h, *h, owner);
      }
      return make_view<PyLTTextBoxVertical>(g_types.box_v, std::get<LTTextBoxVertical>(box.value), owner);
    }
    case LTItemKind::kFigure: return make_view<PyLTFigure>(g_types.figure, *item.figure(), owner);
    case LTItemKind::kPage: return ltpage_to_py(std::shared_ptr<const LTPage>(owner.shared(), item.page()));
  }
  return nb::none();
}

// ---- The item iterator -----------------------------------------------------------------

nb::object make_iter(CoreOwner owner, ItemSpan items) {
  return new_instance(g_types.iter, PyLTPageIter{std::move(owner), items, 0});
}

nb::object iter_item(PyLTPageIter& it, std::size_t i) {
  return std::visit(
      [&](const auto& s) -> nb::object {
        using E = std::remove_cvref_t<decltype(s[0])>;
        if constexpr (std::is_same_v<E, LTItem>) {
          return make_item(s[i], it.owner);
        } else if constexpr (std::is_same_v<E, TextLineElement>) {
          return make_element(s[i], it.owner);
        } else if constexpr (std::is_same_v<E, LTTextLineHorizontal>) {
          return make_view<PyLTTextLineHorizontal>(g_types.line_h, s[i], it.owner);
        } else {
          return make_view<PyLTTextLineVertical>(g_types.line_v, s[i], it.owner);
        }
      },
      it.items);
}

PyObject* iter_self(PyObject* self) { return Py_NewRef(self); }

// The iterator moves past an item before making its object.
PyObject* iter_next(PyObject* self) {
  PyLTPageIter* it = ready_record<PyLTPageIter>(self);
  if (it == nullptr) return nullptr;
  const std::size_t n = std::visit([](const auto& s) { return s.size(); }, it->items);
  if (it->index >= n) return nullptr;
  const std::size_t i = it->index++;
  PyObject* out = nullptr;
  guarded([&] { out = iter_item(*it, i).release().ptr(); });
  return out;
}

// What iterating a container walks.
template <class R>
nb::object container_iter(const R& r) {
  if constexpr (std::is_same_v<R, PyLTPage>) {
    return make_iter(r.owner, std::span<const LTItem>(r.core->items()));
  } else if constexpr (std::is_same_v<R, PyLTFigure>) {
    return make_iter(r.owner, std::span<const LTItem>(r.get().items()));
  } else if constexpr (requires { r.get().elements; }) {
    return make_iter(r.owner, std::span<const TextLineElement>(r.get().elements));
  } else {
    using Line = std::remove_cvref_t<decltype(r.get().lines[0])>;
    return make_iter(r.owner, std::span<const Line>(r.get().lines));
  }
}

template <class R>
PyObject* container_iter_slot(PyObject* self) {
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  PyObject* out = nullptr;
  guarded([&] { out = container_iter(*r).release().ptr(); });
  return out;
}

template <class R>
constexpr bool kIsContainer =
    std::is_same_v<R, PyLTPage> || std::is_same_v<R, PyLTFigure> || std::is_same_v<R, PyLTTextLineHorizontal> ||
    std::is_same_v<R, PyLTTextLineVertical> || std::is_same_v<R, PyLTTextBoxHorizontal> ||
    std::is_same_v<R, PyLTTextBoxVertical>;

// ---- The box attributes ------------------------------------------------------------------

// In the order x0, y0, x1, y1, width, height, bbox.
enum class BoxField { kX0, kY0, kX1, kY1, kWidth, kHeight, kBBox };

template <class R, BoxField Field>
PyObject* box_field(PyObject* self, void* /*closure*/) {
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  PyObject* out = nullptr;
  guarded([&] {
    const Rect b = record_bbox(*r);
    if constexpr (Field == BoxField::kBBox) {
      out = rect_tuple(b);
    } else if constexpr (Field == BoxField::kWidth) {
      out = checked(PyFloat_FromDouble(b[2] - b[0]));
    } else if constexpr (Field == BoxField::kHeight) {
      out = checked(PyFloat_FromDouble(b[3] - b[1]));
    } else {
      out = checked(PyFloat_FromDouble(b[static_cast<std::size_t>(Field)]));
    }
  });
  return out;
}

// The error a read-only property gives.
int refuse_box_assignment(PyObject* self, PyObject* value, void* /*closure*/) {
  PyObject* qualname = PyType_GetQualName(Py_TYPE(self));
  if (qualname == nullptr) return -1;
  PyErr_Format(PyExc_AttributeError,
               value == nullptr ? "property of %R object has no deleter" : "property of %R object has no setter",
               qualname);
  Py_DECREF(qualname);
  return -1;
}

template <class R>
constexpr bool kHasBox = !std::is_same_v<R, PyLTAnno> && !std::is_same_v<R, PyLTPageIter>;

// The kinds whose bbox carries a docstring; the other box attributes have none.
template <class R>
constexpr const char* kBBoxDoc =
    std::is_same_v<R, PyLTChar> || kIsGraphic<R> || std::is_same_v<R, PyLTPage> ? "Get bounding box as (x0, y0, x1, y1)"
                                                                                 : nullptr;

// ---- get_text() ------------------------------------------------------------------------------

template <class R>
constexpr bool kHasGetText = std::is_same_v<R, PyLTChar> || std::is_same_v<R, PyLTAnno> ||
                             std::is_same_v<R, PyLTTextLineHorizontal> || std::is_same_v<R, PyLTTextLineVertical> ||
                             std::is_same_v<R, PyLTTextBoxHorizontal> || std::is_same_v<R, PyLTTextBoxVertical>;

template <class R>
PyObject* get_text(PyObject* self, PyObject* /*unused*/) {
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  PyObject* out = nullptr;
  guarded([&] {
    if constexpr (std::is_same_v<R, PyLTChar>) {
      out = new_str(r->get().text);
    } else if constexpr (std::is_same_v<R, PyLTAnno>) {
      out = new_str(r->text);
    } else {
      out = new_str(r->get().get_text());  // the line's text, reordered for display
    }
  });
  return out;
}

template <class R>
constexpr bool kIsTextLine = std::is_same_v<R, PyLTTextLineHorizontal> || std::is_same_v<R, PyLTTextLineVertical>;

template <class R>
constexpr const char* kGetTextDoc =
    std::is_same_v<R, PyLTChar> ? "get_text($self)\n--\n\nGet the character text"
    : std::is_same_v<R, PyLTAnno>
        ? "get_text($self)\n--\n\nGet the text the annotation stands for (' ', '\\n'), as text gives it."
    : kIsTextLine<R>
        ? "get_text($self)\n--\n\nGet the line's text: its characters' and annotations' texts in order,\n"
          "put in display order by the bidirectional algorithm (each part up to a '\\n' on its own),\n"
          "then NFKC-normalised when it holds an Arabic presentation form."
        : "get_text($self)\n--\n\nGet the box's text: the texts of its lines, each as the line's get_text()\n"
          "gives it, joined without a separator.";

// ---- The slot table of a class ---------------------------------------------------------------

struct SlotTable {
  PyGetSetDef getset[10] = {};  // the box (7), __dict__, text, end
  PyMethodDef methods[2] = {};
  PyType_Slot slots[6] = {};  // getset, methods, iter, iternext, setattro, end
};

template <class R>
void fill_table(SlotTable& t) {
  std::size_t g = 0;
  std::size_t s = 0;
  if constexpr (kHasBox<R>) {
    t.getset[g++] = {"x0", box_field<R, BoxField::kX0>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"y0", box_field<R, BoxField::kY0>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"x1", box_field<R, BoxField::kX1>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"y1", box_field<R, BoxField::kY1>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"width", box_field<R, BoxField::kWidth>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"height", box_field<R, BoxField::kHeight>, refuse_box_assignment, nullptr, nullptr};
    t.getset[g++] = {"bbox", box_field<R, BoxField::kBBox>, refuse_box_assignment, kBBoxDoc<R>, nullptr};
  }
  if constexpr (kMirrored<R>) {
    const MirrorSlots mirror = mirror_slots<R>();
    t.getset[g++] = mirror.dict;
    if (mirror.text.name != nullptr) t.getset[g++] = mirror.text;
    t.slots[s++] = {Py_tp_setattro, reinterpret_cast<void*>(mirror.setattro)};
  } else if constexpr (std::is_same_v<R, PyLTPage>) {
    t.getset[g++] = {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr};
  }
  if (g > 0) t.slots[s++] = {Py_tp_getset, t.getset};
  if constexpr (kHasGetText<R>) {
    t.methods[0] = {"get_text", get_text<R>, METH_NOARGS, kGetTextDoc<R>};
    t.slots[s++] = {Py_tp_methods, t.methods};
  }
  if constexpr (kIsContainer<R>) {
    t.slots[s++] = {Py_tp_iter, reinterpret_cast<void*>(container_iter_slot<R>)};
  } else if constexpr (std::is_same_v<R, PyLTPageIter>) {
    t.slots[s++] = {Py_tp_iter, reinterpret_cast<void*>(iter_self)};
    t.slots[s++] = {Py_tp_iternext, reinterpret_cast<void*>(iter_next)};
  }
}

}  // namespace

template <class R>
PyType_Slot* type_slots() {
  static SlotTable* const table = [] {
    auto* t = new SlotTable;  // kept for the life of the process
    fill_table<R>(*t);
    return t;
  }();
  return table->slots;
}

template PyType_Slot* type_slots<PyLTPage>();
template PyType_Slot* type_slots<PyLTChar>();
template PyType_Slot* type_slots<PyLTAnno>();
template PyType_Slot* type_slots<PyLTRect>();
template PyType_Slot* type_slots<PyLTLine>();
template PyType_Slot* type_slots<PyLTCurve>();
template PyType_Slot* type_slots<PyLTImage>();
template PyType_Slot* type_slots<PyLTFigure>();
template PyType_Slot* type_slots<PyLTTextLineHorizontal>();
template PyType_Slot* type_slots<PyLTTextLineVertical>();
template PyType_Slot* type_slots<PyLTTextBoxHorizontal>();
template PyType_Slot* type_slots<PyLTTextBoxVertical>();
template PyType_Slot* type_slots<PyLTPageIter>();

}  // namespace quarnel::py::layout
