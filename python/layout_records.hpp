// The records behind the Python layout classes, one per class (the class's
// name with the prefix Py), and what every part of the layout binding shares
// about them: the cached type objects, each kind's box, and how a CPython
// slot reaches a record.
//
// A record made by iteration is a view: it points into the kept core page
// and holds a CoreOwner that keeps the page alive. LTAnno and the graphic
// records can instead hold values of their own (built from Python). Python
// can also make an object whose record was never made (cls.__new__(cls));
// every slot therefore reaches the record through ready_record, which
// raises TypeError for such an object, and runs its body under guarded, so
// no C++ exception crosses into CPython. Everything here runs with the
// interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

#include "layout_objects.hpp"
#include "layout_readers.hpp"

namespace quarnel::py::layout {

// ---- Views of the kept page ----------------------------------------------------

// A view of one core object inside a kept core page.
template <class T>
struct CoreRef {
  CoreOwner owner;
  const T* ptr = nullptr;
  const T& get() const noexcept { return *ptr; }
};

struct PyLTChar : CoreRef<LTChar> {};
struct PyLTImage : CoreRef<LTImage> {};
struct PyLTTextLineHorizontal : CoreRef<LTTextLineHorizontal> {};
struct PyLTTextLineVertical : CoreRef<LTTextLineVertical> {};
struct PyLTTextBoxHorizontal : CoreRef<LTTextBoxHorizontal> {};
struct PyLTTextBoxVertical : CoreRef<LTTextBoxVertical> {};
struct PyLTFigure : CoreRef<LTFigure> {};

// ---- Records that may hold values of their own -----------------------------------

struct PyLTAnno {
  std::string text;
  bool mirror = false;  // made by iteration: __dict__ mirrors the text
};

// The values of a line, rectangle or curve built from Python. A line's
// points are exactly its two end points; a rectangle keeps none.
struct GraphicValues {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  std::vector<Point> pts;
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  std::optional<std::vector<double>> non_stroking_color;
  std::optional<std::vector<double>> stroking_color;
  std::optional<PyOriginalPath> original_path;
  std::optional<DashingStyle> dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;
};

// What Python assigned to a line, rectangle or curve (the two attributes it
// may assign); kept beside a view, so an assignment never reaches the page.
struct GraphicAssigned {
  std::optional<std::optional<PyOriginalPath>> path;
  std::optional<std::optional<DashingStyle>> dashing;
};

// A line, rectangle or curve: a view of a core curve inside a kept page
// (made by iteration; a core line's curve holds exactly its two end points)
// or values of its own (built from Python). A view holds nothing else until
// Python assigns to it: a page has many paths, and each of their objects
// is made and dropped in a walk.
struct PyGraphic {
  CoreOwner owner;
  const LTCurve* core = nullptr;
  std::unique_ptr<GraphicValues> own;        // built from Python
  std::unique_ptr<GraphicAssigned> assigned;  // made on the first assignment

  Rect bbox() const { return core != nullptr ? core->bbox() : values().bbox; }
  std::span<const Point> pts() const { return core != nullptr ? std::span<const Point>(core->pts) : values().pts; }
  double linewidth() const { return core != nullptr ? core->linewidth : values().linewidth; }
  bool stroke() const { return core != nullptr ? core->stroke : values().stroke; }
  bool fill() const { return core != nullptr ? core->fill : values().fill; }
  bool evenodd() const { return core != nullptr ? core->evenodd : values().evenodd; }
  std::optional<std::span<const double>> non_stroking_color() const {
    if (core != nullptr) return colour_view(core->non_stroking_color);
    return colour_view(values().non_stroking_color);
  }
  std::optional<std::span<const double>> stroking_color() const {
    if (core != nullptr) return colour_view(core->stroking_color);
    return colour_view(values().stroking_color);
  }
  std::optional<std::int32_t> mcid() const { return core != nullptr ? core->mcid : values().mcid; }
  std::optional<std::string_view> tag() const {
    if (core != nullptr) return core->tag ? std::optional<std::string_view>(core->tag->view()) : std::nullopt;
    const auto& t = values().tag;
    return t ? std::optional<std::string_view>(*t) : std::nullopt;
  }
  const std::optional<DashingStyle>& dashing_style() const {
    if (assigned && assigned->dashing) return *assigned->dashing;
    return core != nullptr ? core->dashing_style : values().dashing_style;
  }
  std::optional<PyOriginalPath> original_path() const {
    if (assigned && assigned->path) return *assigned->path;
    if (core == nullptr) return values().original_path;
    if (!core->original_path) return std::nullopt;
    return original_path_from_core(*core->original_path);
  }
  GraphicAssigned& assign() {
    if (!assigned) assigned = std::make_unique<GraphicAssigned>();
    return *assigned;
  }

 private:
  // Those of an object built from Python (empty ones while its __init__
  // has not finished).
  const GraphicValues& values() const {
    static const GraphicValues kNone;
    return own ? *own : kNone;
  }
  template <class C>
  static std::optional<std::span<const double>> colour_view(const std::optional<C>& c) {
    if (!c) return std::nullopt;
    return std::span<const double>(c->data(), c->size());
  }
};
struct PyLTRect : PyGraphic {};
struct PyLTLine : PyGraphic {};
struct PyLTCurve : PyGraphic {};

// ---- The iterator ------------------------------------------------------------------

using ItemSpan = std::variant<std::span<const LTItem>, std::span<const TextLineElement>,
                              std::span<const LTTextLineHorizontal>, std::span<const LTTextLineVertical>>;

struct PyLTPageIter {
  CoreOwner owner;
  ItemSpan items;
  std::size_t index = 0;
};

// ---- Kinds ---------------------------------------------------------------------------

enum class GraphicKind { kRect, kLine, kCurve };

template <class R>
constexpr GraphicKind graphic_kind() {
  if constexpr (std::is_same_v<R, PyLTRect>) return GraphicKind::kRect;
  if constexpr (std::is_same_v<R, PyLTLine>) return GraphicKind::kLine;
  return GraphicKind::kCurve;
}

template <class R>
constexpr bool kIsGraphic = std::is_base_of_v<PyGraphic, R>;

// Kinds Python can build itself (with __init__): an object of theirs that
// iteration did not make mirrors nothing.
template <class R>
constexpr bool kBuiltFromPython = kIsGraphic<R> || std::is_same_v<R, PyLTAnno>;

// Kinds whose objects mirror their plain attributes into __dict__ (all but
// the page and the iterator).
template <class R>
constexpr bool kMirrored = !std::is_same_v<R, PyLTPage> && !std::is_same_v<R, PyLTPageIter>;

// The box of a record (every kind but LTAnno and the iterator).
template <class R>
Rect record_bbox(const R& r) {
  if constexpr (kIsGraphic<R>) {
    return r.bbox();
  } else if constexpr (std::is_same_v<R, PyLTPage>) {
    return r.core->bbox();
  } else {
    return r.get().bbox();
  }
}

// The type objects of the layout classes, looked up once when the classes
// are defined (a walk makes objects of them without a lookup).
struct LayoutTypes {
  nb::handle page, chr, line_h, line_v, box_h, box_v, image, figure, rect, line, curve, anno, iter;
};
inline LayoutTypes g_types;

// ---- Reaching a record from a CPython slot -----------------------------------------

// TypeError for an object whose record was never made; returns null.
inline PyObject* not_initialised(PyObject* self) {
  PyErr_Format(PyExc_TypeError, "%s object is not initialized", Py_TYPE(self)->tp_name);
  return nullptr;
}

// The record of `self`; null with TypeError when Python made the object
// without initialising it.
template <class R>
R* ready_record(PyObject* self) {
  if (nb::inst_ready(self)) return nb::inst_ptr<R>(self);
  not_initialised(self);
  return nullptr;
}

// Runs `f` for a type slot or descriptor: an exception becomes the pending
// Python error, and the answer is false.
template <class F>
bool guarded(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return false;
}

// A new ready object of `type` holding `record`.
template <class R>
nb::object new_instance(nb::handle type, R&& record) {
  nb::object o = nb::inst_alloc(type);
  new (nb::inst_ptr<std::remove_cvref_t<R>>(o)) std::remove_cvref_t<R>(std::forward<R>(record));
  nb::inst_mark_ready(o);
  return o;
}

}  // namespace quarnel::py::layout
