// The layout object classes. Making objects is the hot path of every page
// walk: type objects are looked up once at registration, the iterator works
// through type slots (no method dispatch, no exception at its end), objects
// point into the kept core page instead of copying it, and each object's
// __dict__ is written only when first needed, as a copy of its kind's key
// template with interned keys, equal floats of one object sharing one
// Python float.
#include <Python.h>

#include <bit>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "layout_objects.hpp"
#include "layout_readers.hpp"
#include "objects.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// ---- Records --------------------------------------------------------------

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

using ItemSpan = std::variant<std::span<const LTItem>, std::span<const TextLineElement>,
                              std::span<const LTTextLineHorizontal>, std::span<const LTTextLineVertical>>;

struct PyLTPageIter {
  CoreOwner owner;
  ItemSpan items;
  std::size_t index = 0;
};

// ---- Cached types and keys ---------------------------------------------------

struct Types {
  nb::handle page, chr, line_h, line_v, box_h, box_v, image, figure, rect, line, curve, anno, iter;
};
Types g_types;

struct Keys {
  PyObject *x0, *y0, *x1, *y1, *width, *height, *bbox;
  PyObject *adv, *size, *fontname, *matrix, *upright, *mcid, *tag, *text, *non_stroking_color, *stroking_color;
  PyObject *linewidth, *stroke, *fill, *evenodd, *pts;
  PyObject *name, *srcsize, *imagemask, *bits, *colorspace;
};
Keys g_keys;

// One dictionary per kind with that kind's keys, in order, all None. An
// object's __dict__ starts as a copy of its kind's template (the key table
// copied as one block) and has its values replaced, which keeps the keys in
// the kind's order without inserting them one by one.
struct Templates {
  PyObject *chr, *anno, *rect, *line, *curve, *image, *boxed, *figure;
};
Templates g_templates;

PyObject* intern(const char* s) {
  PyObject* k = PyUnicode_InternFromString(s);
  if (k == nullptr) throw nb::python_error();
  return k;  // kept for the life of the process
}

PyObject* make_template(std::initializer_list<PyObject*> keys) {
  PyObject* d = PyDict_New();
  if (d == nullptr) throw nb::python_error();
  for (PyObject* k : keys) {
    if (PyDict_SetItem(d, k, Py_None) < 0) throw nb::python_error();
  }
  return d;  // kept for the life of the process
}

void init_keys() {
  Keys& k = g_keys;
  k = Keys{intern("x0"),       intern("y0"),        intern("x1"),
           intern("y1"),       intern("width"),     intern("height"),
           intern("bbox"),     intern("adv"),       intern("size"),
           intern("fontname"), intern("matrix"),    intern("upright"),
           intern("mcid"),     intern("tag"),       intern("text"),
           intern("non_stroking_color"), intern("stroking_color"), intern("linewidth"),
           intern("stroke"),   intern("fill"),      intern("evenodd"),
           intern("pts"),      intern("name"),      intern("srcsize"),
           intern("imagemask"), intern("bits"),     intern("colorspace")};
  Templates& t = g_templates;
  t.chr = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.adv, k.size, k.fontname, k.matrix,
                         k.upright, k.mcid, k.tag, k.text, k.non_stroking_color, k.stroking_color});
  t.anno = make_template({k.text});
  t.rect = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.linewidth, k.stroke, k.fill,
                          k.non_stroking_color, k.stroking_color});
  t.line = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.pts, k.linewidth, k.stroke, k.fill,
                          k.non_stroking_color, k.stroking_color});
  t.curve = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.pts, k.linewidth, k.stroke, k.fill,
                           k.evenodd, k.non_stroking_color, k.stroking_color});
  t.image = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.name, k.srcsize, k.imagemask, k.bits,
                           k.colorspace});
  t.boxed = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox});
  t.figure = make_template({k.x0, k.y0, k.x1, k.y1, k.width, k.height, k.bbox, k.name, k.matrix});
}

// ---- Making Python values ------------------------------------------------------

PyObject* checked(PyObject* o) {
  if (o == nullptr) throw nb::python_error();
  return o;
}

PyObject* new_str(std::string_view s) {
  return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

PyObject* new_none() { return Py_NewRef(Py_None); }
PyObject* new_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// The str of the font name most recently made: a page's characters mostly
// share a few fonts, one after the other.
PyObject* font_str(std::string_view name) {
  static std::string last_name;
  static PyObject* last = nullptr;  // kept alive on purpose, like the keys
  if (last == nullptr || last_name != name) {
    PyObject* s = new_str(name);
    Py_XDECREF(last);
    last = s;
    last_name.assign(name);
  }
  return Py_NewRef(last);
}

// Floats of one object: equal values (a font size that is also the matrix's
// scale, the zeros of a matrix) share one immutable Python float.
class Floats {
 public:
  Floats() = default;
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  ~Floats() {
    for (int i = 0; i < n_; ++i) Py_DECREF(made_[i]);
  }
  PyObject* get(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < n_; ++i) {
      if (bits_[i] == bits) return Py_NewRef(made_[i]);
    }
    PyObject* f = checked(PyFloat_FromDouble(v));
    if (n_ < kSlots) {
      bits_[n_] = bits;
      made_[n_++] = Py_NewRef(f);
    }
    return f;
  }

 private:
  static constexpr int kSlots = 12;
  std::uint64_t bits_[kSlots] = {};
  PyObject* made_[kSlots] = {};
  int n_ = 0;
};

PyObject* float_tuple(Floats& f, std::span<const double> values) {
  PyObject* t = checked(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  nb::object guard = nb::steal(t);
  for (std::size_t k = 0; k < values.size(); ++k) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), f.get(values[k]));
  return guard.release().ptr();
}

PyObject* point_tuple(Floats& f, const Point& p) {
  return float_tuple(f, std::span<const double>(p.data(), 2));
}

PyObject* point_list(Floats& f, std::span<const Point> pts) {
  PyObject* l = checked(PyList_New(static_cast<Py_ssize_t>(pts.size())));
  nb::object guard = nb::steal(l);
  for (std::size_t k = 0; k < pts.size(); ++k) PyList_SET_ITEM(l, static_cast<Py_ssize_t>(k), point_tuple(f, pts[k]));
  return guard.release().ptr();
}

PyObject* float_list(Floats& f, std::span<const double> values) {
  PyObject* l = checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
  nb::object guard = nb::steal(l);
  for (std::size_t k = 0; k < values.size(); ++k) PyList_SET_ITEM(l, static_cast<Py_ssize_t>(k), f.get(values[k]));
  return guard.release().ptr();
}

template <class Colour>
PyObject* colour_or_none(Floats& f, const std::optional<Colour>& c) {
  if (!c) return new_none();
  return float_list(f, std::span<const double>(c->data(), c->size()));
}

PyObject* optional_int(const std::optional<std::int32_t>& v) {
  return v ? checked(PyLong_FromLong(*v)) : new_none();
}

template <class Text>
PyObject* optional_str(const std::optional<Text>& v) {
  return v ? new_str(std::string_view(*v)) : new_none();
}

// The instance dictionary of a new object: a copy of its kind's template,
// installed once filled. Each put steals its value and replaces a value of
// the template, so the keys keep the template's order.
class DictFill {
 public:
  explicit DictFill(PyObject* templ) : dict_(checked(PyDict_Copy(templ))) {}
  DictFill(const DictFill&) = delete;
  DictFill& operator=(const DictFill&) = delete;
  ~DictFill() { Py_XDECREF(dict_); }
  void put(PyObject* key, PyObject* value) {
    const int r = PyDict_SetItem(dict_, key, value);
    Py_DECREF(value);
    if (r < 0) throw nb::python_error();
  }
  void install(nb::handle obj) {
    if (PyObject_GenericSetDict(obj.ptr(), dict_, nullptr) < 0) throw nb::python_error();
  }

 private:
  PyObject* dict_;
};

void put_bbox(DictFill& d, Floats& f, const Rect& r) {
  const Keys& k = g_keys;
  d.put(k.x0, f.get(r[0]));
  d.put(k.y0, f.get(r[1]));
  d.put(k.x1, f.get(r[2]));
  d.put(k.y1, f.get(r[3]));
  d.put(k.width, f.get(r[2] - r[0]));
  d.put(k.height, f.get(r[3] - r[1]));
  d.put(k.bbox, float_tuple(f, r));
}

template <class R>
nb::object new_instance(nb::handle type, R&& record) {
  nb::object o = nb::inst_alloc(type);
  new (nb::inst_ptr<std::remove_cvref_t<R>>(o)) std::remove_cvref_t<R>(std::forward<R>(record));
  nb::inst_mark_ready(o);
  return o;
}

// ---- Mirrored attributes -----------------------------------------------------------
//
// Objects handed out by iteration carry their plain attributes in __dict__.
// The dictionary is written when it is first needed: when __dict__ is read,
// when an attribute that the class does not define is looked up, or when an
// attribute is set. The values come from the object's record, which never
// changes what it mirrors, so the dictionary reads exactly as if it had been
// written when the object was made; a walk that reads only the class
// properties never pays for it.

enum class GraphicKind { kRect, kLine, kCurve };

template <class R>
constexpr GraphicKind graphic_kind() {
  if constexpr (std::is_same_v<R, PyLTRect>) return GraphicKind::kRect;
  if constexpr (std::is_same_v<R, PyLTLine>) return GraphicKind::kLine;
  return GraphicKind::kCurve;
}

void fill_mirror(DictFill& d, const PyLTChar& r) {
  const LTChar& c = r.get();
  const Keys& k = g_keys;
  Floats f;
  put_bbox(d, f, c.bbox());
  d.put(k.adv, f.get(c.adv));
  d.put(k.size, f.get(c.size));
  d.put(k.fontname, font_str(c.fontname.view()));
  d.put(k.matrix, float_tuple(f, c.matrix));
  d.put(k.upright, new_bool(c.upright));
  d.put(k.mcid, optional_int(c.mcid));
  d.put(k.tag, optional_str(c.tag));
  d.put(k.text, new_str(c.text));
  d.put(k.non_stroking_color, colour_or_none(f, c.non_stroking_color));
  d.put(k.stroking_color, colour_or_none(f, c.stroking_color));
}

void fill_mirror(DictFill& d, const PyLTAnno& r) { d.put(g_keys.text, new_str(r.text)); }

// The line's and curve's points, then the painting values; the curve alone
// adds its fill rule.
template <class R>
  requires std::is_base_of_v<PyGraphic, R>
void fill_mirror(DictFill& d, const R& g) {
  constexpr GraphicKind kind = graphic_kind<R>();
  const Keys& k = g_keys;
  Floats f;
  put_bbox(d, f, g.bbox());
  if (kind != GraphicKind::kRect) d.put(k.pts, point_list(f, g.pts()));
  d.put(k.linewidth, f.get(g.linewidth()));
  d.put(k.stroke, new_bool(g.stroke()));
  d.put(k.fill, new_bool(g.fill()));
  if (kind == GraphicKind::kCurve) d.put(k.evenodd, new_bool(g.evenodd()));
  d.put(k.non_stroking_color, colour_or_none(f, g.non_stroking_color()));
  d.put(k.stroking_color, colour_or_none(f, g.stroking_color()));
}

void fill_mirror(DictFill& d, const PyLTImage& r) {
  const LTImage& img = r.get();
  const Keys& k = g_keys;
  Floats f;
  put_bbox(d, f, img.bbox());
  d.put(k.name, new_str(img.name));
  {
    const nb::object w = nb::steal(optional_int(img.srcsize.first));
    const nb::object h = nb::steal(optional_int(img.srcsize.second));
    d.put(k.srcsize, checked(PyTuple_Pack(2, w.ptr(), h.ptr())));
  }
  d.put(k.imagemask, new_bool(img.imagemask));
  d.put(k.bits, checked(PyLong_FromLong(img.bits)));
  PyObject* cs = checked(PyList_New(0));
  d.put(k.colorspace, cs);
  for (const std::string& name : img.colorspace) {
    const nb::object s = nb::steal(new_str(name));
    if (PyList_Append(cs, s.ptr()) < 0) throw nb::python_error();
  }
}

void fill_mirror(DictFill& d, const PyLTFigure& r) {
  Floats f;
  put_bbox(d, f, r.get().bbox());
  d.put(g_keys.name, new_str(r.get().name));
  d.put(g_keys.matrix, float_tuple(f, r.get().matrix));
}

// Text lines and boxes mirror their box only.
template <class R>
void fill_mirror(DictFill& d, const R& r) {
  Floats f;
  put_bbox(d, f, r.get().bbox());
}

template <class R>
PyObject* mirror_template() {
  const Templates& t = g_templates;
  if constexpr (std::is_same_v<R, PyLTChar>) return t.chr;
  else if constexpr (std::is_same_v<R, PyLTAnno>) return t.anno;
  else if constexpr (std::is_same_v<R, PyLTRect>) return t.rect;
  else if constexpr (std::is_same_v<R, PyLTLine>) return t.line;
  else if constexpr (std::is_same_v<R, PyLTCurve>) return t.curve;
  else if constexpr (std::is_same_v<R, PyLTImage>) return t.image;
  else if constexpr (std::is_same_v<R, PyLTFigure>) return t.figure;
  else return t.boxed;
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

// Kinds Python can build itself (with __init__); their objects mirror
// nothing, as nothing was made by iteration.
template <class R>
constexpr bool kBuiltFromPython = std::is_base_of_v<PyGraphic, R> || std::is_same_v<R, PyLTAnno>;

PyObject* not_initialised(PyObject* self) {
  PyErr_Format(PyExc_TypeError, "%s object is not initialized", Py_TYPE(self)->tp_name);
  return nullptr;
}

// Whether the object still owes its mirrored dictionary: 1 or 0, or -1
// with TypeError for an object Python made without initialising it
// (cls.__new__(cls)) of a kind only iteration makes: it has no record to
// mirror.
template <class R>
int owes_mirror(PyObject* self) {
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (dict == nullptr || *dict != nullptr) return 0;
  if (!nb::inst_ready(self)) {
    if constexpr (kBuiltFromPython<R>) {
      return 0;
    } else {
      not_initialised(self);
      return -1;
    }
  }
  const R& r = *nb::inst_ptr<R>(self);
  if constexpr (std::is_base_of_v<PyGraphic, R>) {
    return r.core != nullptr ? 1 : 0;
  } else if constexpr (requires { r.mirror; }) {
    return r.mirror ? 1 : 0;
  } else {
    return 1;
  }
}

template <class R>
int write_mirror(PyObject* self) {
  const int owed = owes_mirror<R>(self);
  if (owed <= 0) return owed;
  const bool done = guarded([&] {
    DictFill d(mirror_template<R>());
    fill_mirror(d, *nb::inst_ptr<R>(self));
    d.install(self);
  });
  return done ? 0 : -1;
}

// The class's own __dict__ descriptor, per record type (replaced in the
// class by one that writes the mirror first).
template <class R>
PyObject* g_dict_descriptor = nullptr;

template <class R>
int mirrored_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (write_mirror<R>(self) < 0) return -1;
  return PyObject_GenericSetAttr(self, name, value);
}

// Looking an attribute up never needs the mirror: every kind's mirrored keys
// are data descriptors of its class, which answer before the instance
// dictionary is consulted, except a character's "text", which the class
// answers with a non-data descriptor (below) that writes the mirror. So only
// reading __dict__ needs it, and every kind keeps CPython's generic lookup,
// under which a failed hasattr makes no exception object and a method call
// makes no bound method.

// LTChar.text: a non-data descriptor, so the instance dictionary answers
// first once it exists (a value the program assigned, or a deleted key);
// before that the mirror is written and read.
PyObject* char_text_get(PyObject* descr, PyObject* obj, PyObject* /*type*/) {
  if (obj == nullptr) return Py_NewRef(descr);
  if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(g_types.chr.ptr()))) {
    PyErr_SetString(PyExc_TypeError, "descriptor 'text' for 'LTChar' objects doesn't apply to this object");
    return nullptr;
  }
  if (write_mirror<PyLTChar>(obj) < 0) return nullptr;
  PyObject** dict = _PyObject_GetDictPtr(obj);
  if (dict != nullptr && *dict != nullptr) {
    PyObject* v = PyDict_GetItemWithError(*dict, g_keys.text);
    if (v != nullptr) return Py_NewRef(v);
    if (PyErr_Occurred()) return nullptr;
  }
  PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute 'text'", Py_TYPE(obj)->tp_name);
  return nullptr;
}

PyType_Slot g_char_text_slots[] = {{Py_tp_descr_get, reinterpret_cast<void*>(char_text_get)}, {0, nullptr}};
PyType_Spec g_char_text_spec = {"_quarnel._CharTextDescriptor", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                                g_char_text_slots};

void install_char_text(nb::handle cls) {
  const nb::object descr_type = nb::steal(checked(PyType_FromSpec(&g_char_text_spec)));
  auto* tp = reinterpret_cast<PyTypeObject*>(descr_type.ptr());
  const nb::object descr = nb::steal(checked(tp->tp_alloc(tp, 0)));
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (PyDict_SetItemString(type->tp_dict, "text", descr.ptr()) < 0) throw nb::python_error();
  PyType_Modified(type);
}

template <class R>
PyType_Slot g_mirror_setter_slots[] = {{Py_tp_setattro, reinterpret_cast<void*>(mirrored_setattro<R>)},
                                       {0, nullptr}};

// __dict__ of every kind, however it is reached (object.__getattribute__
// too): the mirror is written first, then the class's own descriptor answers
// (and keeps its errors).
template <class R>
PyObject* mirrored_dict_get(PyObject* self, void*) {
  if (write_mirror<R>(self) < 0) return nullptr;
  PyObject* d = g_dict_descriptor<R>;
  return Py_TYPE(d)->tp_descr_get(d, self, reinterpret_cast<PyObject*>(Py_TYPE(self)));
}

template <class R>
int mirrored_dict_set(PyObject* self, PyObject* value, void*) {
  if (write_mirror<R>(self) < 0) return -1;
  PyObject* d = g_dict_descriptor<R>;
  return Py_TYPE(d)->tp_descr_set(d, self, value);
}

const char* kept_doc(nb::handle attr);

template <class R>
void remember_dict_descriptor(nb::handle cls) {
  PyObject* name = PyUnicode_InternFromString("__dict__");
  if (name == nullptr) throw nb::python_error();
  g_dict_descriptor<R> = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), name);
  Py_DECREF(name);
  if (g_dict_descriptor<R> == nullptr) throw nb::type_error("layout class without __dict__");
  // The replaced descriptor is kept for the life of the process: the new one
  // hands every call on to it. It is stored in the class's dictionary
  // directly: assigning the attribute would reach the metaclass's own
  // (read-only) __dict__ instead.
  Py_INCREF(g_dict_descriptor<R>);
  static PyGetSetDef def{"__dict__", mirrored_dict_get<R>, mirrored_dict_set<R>, kept_doc(g_dict_descriptor<R>),
                         nullptr};
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  const nb::object descr = nb::steal(checked(PyDescr_NewGetSet(type, &def)));
  if (PyDict_SetItemString(type->tp_dict, "__dict__", descr.ptr()) < 0) throw nb::python_error();
  PyType_Modified(type);
}

// Instances of one kind kept for reuse after they die: a walk drops each
// object before it makes the next, so a small pool spares nearly every
// allocation and instance registration.
constexpr std::uint32_t kInstancePool = 256;

// A class whose instances mirror their plain attributes into __dict__.
template <class R>
nb::class_<R> mirrored_class(nb::module_& m, const char* name, const char* doc) {
  nb::class_<R> cls(m, name, nb::dynamic_attr(), nb::type_slots(g_mirror_setter_slots<R>), nb::pooled(kInstancePool),
                    doc);
  remember_dict_descriptor<R>(cls);
  return cls;
}

// ---- Core objects to Python objects ---------------------------------------------

nb::object make_item(const LTItem& item, const CoreOwner& owner);

nb::object make_char(const LTChar& c, const CoreOwner& owner) {
  return new_instance(g_types.chr, PyLTChar{{owner, &c}});
}

nb::object make_anno(std::string_view text) {
  return new_instance(g_types.anno, PyLTAnno{std::string(text), true});
}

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

nb::object make_image(const LTImage& img, const CoreOwner& owner) {
  return new_instance(g_types.image, PyLTImage{{owner, &img}});
}

template <class R, class T>
nb::object make_boxed(nb::handle type, const T& core, const CoreOwner& owner) {
  return new_instance(type, R{{owner, &core}});
}

nb::object make_figure(const LTFigure& fig, const CoreOwner& owner) {
  return new_instance(g_types.figure, PyLTFigure{{owner, &fig}});
}

nb::object make_line_object(const TextLineType& line, const CoreOwner& owner) {
  if (const auto* h = std::get_if<LTTextLineHorizontal>(&line.value)) {
    return make_boxed<PyLTTextLineHorizontal>(g_types.line_h, *h, owner);
  }
  return make_boxed<PyLTTextLineVertical>(g_types.line_v, std::get<LTTextLineVertical>(line.value), owner);
}

nb::object make_element(const TextLineElement& e, const CoreOwner& owner) {
  if (const auto* c = std::get_if<LTChar>(&e)) return make_char(*c, owner);
  return make_anno(std::get<LTAnno>(e).text);
}

nb::object make_item(const LTItem& item, const CoreOwner& owner) {
  switch (item.kind()) {
    case LTItemKind::kChar: return make_char(std::get<LTChar>(item.value), owner);
    case LTItemKind::kAnno: return make_anno(std::get<LTAnno>(item.value).text);
    case LTItemKind::kCurve:
      return make_graphic<PyLTCurve>(g_types.curve, std::get<LTCurve>(item.value), owner);
    case LTItemKind::kLine: return make_graphic<PyLTLine>(g_types.line, std::get<LTLine>(item.value).curve, owner);
    case LTItemKind::kRect: return make_graphic<PyLTRect>(g_types.rect, std::get<LTRect>(item.value).curve, owner);
    case LTItemKind::kImage: return make_image(std::get<LTImage>(item.value), owner);
    case LTItemKind::kTextLine: return make_line_object(std::get<TextLineType>(item.value), owner);
    case LTItemKind::kTextBox: {
      const TextBoxType& box = std::get<TextBoxType>(item.value);
      if (const auto* h = std::get_if<LTTextBoxHorizontal>(&box.value)) {
        return make_boxed<PyLTTextBoxHorizontal>(g_types.box_h, *h, owner);
      }
      return make_boxed<PyLTTextBoxVertical>(g_types.box_v, std::get<LTTextBoxVertical>(box.value), owner);
    }
    case LTItemKind::kFigure: return make_figure(*item.figure(), owner);
    case LTItemKind::kPage: return ltpage_to_py(std::shared_ptr<const LTPage>(owner.shared(), item.page()));
  }
  return nb::none();
}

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
          return make_boxed<PyLTTextLineHorizontal>(g_types.line_h, s[i], it.owner);
        } else {
          return make_boxed<PyLTTextLineVertical>(g_types.line_v, s[i], it.owner);
        }
      },
      it.items);
}

// The iterator's type slots: the end of an iteration is a plain null
// return, with no exception object made, so walking many small containers
// stays cheap. The iterator moves past an item before making its object.
PyObject* iter_self_slot(PyObject* self) { return Py_NewRef(self); }

PyObject* iter_next_slot(PyObject* self) {
  if (!nb::inst_ready(self)) return not_initialised(self);
  PyLTPageIter& it = *nb::inst_ptr<PyLTPageIter>(self);
  const std::size_t n = std::visit([](const auto& s) { return s.size(); }, it.items);
  if (it.index >= n) return nullptr;
  const std::size_t i = it.index++;
  PyObject* out = nullptr;
  guarded([&] { out = iter_item(it, i).release().ptr(); });
  return out;
}

PyType_Slot g_iter_slots[] = {{Py_tp_iter, reinterpret_cast<void*>(iter_self_slot)},
                              {Py_tp_iternext, reinterpret_cast<void*>(iter_next_slot)},
                              {0, nullptr}};

// ---- Graphics built from Python ------------------------------------------------

GraphicValues graphic_from_args(GraphicKind kind, nb::handle linewidth, nb::handle pts, nb::handle stroke,
                            nb::handle fill, nb::handle evenodd, nb::handle stroking_color,
                            nb::handle non_stroking_color, nb::handle dashing) {
  GraphicValues g;
  g.linewidth = extract_float(linewidth, "linewidth");
  std::vector<Point> points = read_point_sequence(pts, "pts");
  g.stroke = extract_bool_like(stroke, "stroke");
  g.fill = extract_bool_like(fill, "fill");
  const bool even = extract_bool_like(evenodd, "evenodd");
  if (kind == GraphicKind::kLine) {
    const Point p0 = points.empty() ? Point{0.0, 0.0} : points[0];
    const Point p1 = points.size() < 2 ? p0 : points[1];
    g.bbox = {std::fmin(p0[0], p1[0]), std::fmin(p0[1], p1[1]), std::fmax(p0[0], p1[0]), std::fmax(p0[1], p1[1])};
    g.pts = {p0, p1};
  } else {
    if (!points.empty()) {
      g.bbox = {kBoundMax, kBoundMax, -kBoundMax, -kBoundMax};
      for (const Point& p : points) {
        g.bbox[0] = std::fmin(g.bbox[0], p[0]);
        g.bbox[1] = std::fmin(g.bbox[1], p[1]);
        g.bbox[2] = std::fmax(g.bbox[2], p[0]);
        g.bbox[3] = std::fmax(g.bbox[3], p[1]);
      }
    }
    if (kind == GraphicKind::kCurve) {
      g.pts = std::move(points);
      g.evenodd = even;
    }
  }
  g.stroking_color = parse_color(stroking_color);
  g.non_stroking_color = parse_color(non_stroking_color);
  g.dashing_style = parse_dashing(dashing);
  return g;
}

// The strict reading of an assigned dashing style.
std::optional<DashingStyle> dashing_from_setter(nb::handle value) {
  if (value.is_none()) return std::nullopt;
  PyObject* v = value.ptr();
  if (PyTuple_Check(v) && PyTuple_GET_SIZE(v) == 2) {
    PyObject* pattern = PyTuple_GET_ITEM(v, 0);
    if (!PyUnicode_Check(pattern) && PySequence_Check(pattern)) {
      if (auto style = parse_dashing(value)) return style;
    }
  }
  raise_wrong_kind(value, "tuple[Sequence[float], float]", "dashing_style");
}

// ---- Class definitions ---------------------------------------------------------

constexpr const char* kBBoxDoc = "Get bounding box as (x0, y0, x1, y1)";

// ---- Hot accessors ---------------------------------------------------------------
//
// A page walk reads the box (or a coordinate) of nearly every object and the
// text of every character. Once a class is defined, these attributes are
// replaced by plain CPython descriptors that keep the docstrings and the
// argument and assignment errors of the nanobind ones they replace, but skip
// overload dispatch, argument conversion and nanobind's bound-method objects.

// The record of `self`; null with TypeError when Python made the object
// without initialising it.
template <class R>
const R* ready_record(PyObject* self) {
  if (!nb::inst_ready(self)) {
    not_initialised(self);
    return nullptr;
  }
  return nb::inst_ptr<R>(self);
}

// The docstring of the attribute being replaced, kept for the life of the
// process like the descriptor that shows it.
const char* kept_doc(nb::handle attr) {
  const nb::object doc = nb::getattr(attr, "__doc__", nb::none());
  if (!PyUnicode_Check(doc.ptr())) return nullptr;
  return (new std::string(nb::cast<std::string>(doc)))->c_str();
}

// Assignment and deletion go to the replaced property (the closure), which
// raises its own error.
int replaced_setter(PyObject* self, PyObject* value, void* replaced) {
  auto* prop = static_cast<PyObject*>(replaced);
  return Py_TYPE(prop)->tp_descr_set(prop, self, value);
}

void replace_getter(nb::handle cls, const char* name, getter get) {
  PyObject* prop = checked(PyObject_GetAttrString(cls.ptr(), name));  // kept by the new descriptor's closure
  auto* def = new PyGetSetDef{name, get, replaced_setter, kept_doc(prop), prop};
  nb::setattr(cls, name, nb::steal(checked(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), def))));
}

// A method called without arguments runs `fast`; any other call goes to the
// replaced nanobind method, which converts or rejects the arguments itself.
template <class R>
PyObject* g_replaced_method = nullptr;

template <class R, PyObject* (*Fast)(const R&)>
PyObject* fast_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out = nullptr;
  if (nargs != 0 || kwnames != nullptr) {
    guarded([&] {
      nb::object call_args = nb::steal(checked(PyTuple_New(nargs + 1)));
      PyTuple_SET_ITEM(call_args.ptr(), 0, Py_NewRef(self));
      for (Py_ssize_t k = 0; k < nargs; ++k) PyTuple_SET_ITEM(call_args.ptr(), k + 1, Py_NewRef(args[k]));
      nb::object kwargs;
      if (kwnames != nullptr) {
        kwargs = nb::steal(checked(PyDict_New()));
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
          if (PyDict_SetItem(kwargs.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) {
            throw nb::python_error();
          }
        }
      }
      out = PyObject_Call(g_replaced_method<R>, call_args.ptr(), kwargs.ptr());
    });
    return out;
  }
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  guarded([&] { out = Fast(*r); });
  return out;
}

template <class R, PyObject* (*Fast)(const R&)>
void replace_method(nb::handle cls, const char* name) {
  g_replaced_method<R> = checked(PyObject_GetAttrString(cls.ptr(), name));  // kept for the life of the process
  auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast_method<R, Fast>)),
                              METH_FASTCALL | METH_KEYWORDS, kept_doc(g_replaced_method<R>)};
  nb::setattr(cls, name, nb::steal(checked(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def))));
}

// iter(container) (a page walk's stack.extend) calls the iterator's maker
// through the type slot, without nanobind's overload dispatch; the class's
// __iter__ method, which makes the same iterator, stays for explicit calls.
template <class R, nb::object (*Items)(const R&)>
PyObject* native_iter(PyObject* self) {
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  PyObject* out = nullptr;
  guarded([&] { out = Items(*r).release().ptr(); });
  return out;
}

template <class R, nb::object (*Items)(const R&)>
void def_iter_slot(nb::class_<R>& cls) {
  cls.def("__iter__", Items);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_iter = native_iter<R, Items>;
  PyType_Modified(type);
}

template <class R>
nb::object line_items(const R& r) {
  return make_iter(r.owner, std::span<const TextLineElement>(r.get().elements));
}

template <class R>
nb::object box_lines(const R& r) {
  using Line = std::remove_cvref_t<decltype(r.get().lines[0])>;
  return make_iter(r.owner, std::span<const Line>(r.get().lines));
}

nb::object figure_items(const PyLTFigure& f) { return make_iter(f.owner, std::span<const LTItem>(f.get().items())); }

nb::object page_items(const PyLTPage& p) { return make_iter(p.owner, std::span<const LTItem>(p.core->items())); }

PyObject* rect_tuple(const Rect& r) {
  PyObject* t = checked(PyTuple_New(4));
  nb::object guard = nb::steal(t);
  for (Py_ssize_t k = 0; k < 4; ++k) PyTuple_SET_ITEM(t, k, checked(PyFloat_FromDouble(r[static_cast<std::size_t>(k)])));
  return guard.release().ptr();
}

// The box fields in the order x0, y0, x1, y1, width, height, bbox.
enum class BoxField { kX0, kY0, kX1, kY1, kWidth, kHeight, kBBox };

template <class R, class RectOf, BoxField Field>
PyObject* box_field(PyObject* self, void*) {
  const R* r = ready_record<R>(self);
  if (r == nullptr) return nullptr;
  PyObject* out = nullptr;
  guarded([&] {
    const Rect b = RectOf{}(*r);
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

// `rect_of` is a captureless lambda: the native getters make their own.
template <class R, class F>
void def_bbox(nb::class_<R>& cls, F rect_of, bool with_doc) {
  static_assert(std::is_default_constructible_v<F>);
  cls.def_prop_ro("x0", [rect_of](const R& r) { return rect_of(r)[0]; })
      .def_prop_ro("y0", [rect_of](const R& r) { return rect_of(r)[1]; })
      .def_prop_ro("x1", [rect_of](const R& r) { return rect_of(r)[2]; })
      .def_prop_ro("y1", [rect_of](const R& r) { return rect_of(r)[3]; })
      .def_prop_ro("width", [rect_of](const R& r) { const Rect b = rect_of(r); return b[2] - b[0]; })
      .def_prop_ro("height", [rect_of](const R& r) { const Rect b = rect_of(r); return b[3] - b[1]; });
  if (with_doc) {
    cls.def_prop_ro("bbox", [rect_of](const R& r) { return nb::steal(rect_tuple(rect_of(r))); }, kBBoxDoc);
  } else {
    cls.def_prop_ro("bbox", [rect_of](const R& r) { return nb::steal(rect_tuple(rect_of(r))); });
  }
  replace_getter(cls, "x0", box_field<R, F, BoxField::kX0>);
  replace_getter(cls, "y0", box_field<R, F, BoxField::kY0>);
  replace_getter(cls, "x1", box_field<R, F, BoxField::kX1>);
  replace_getter(cls, "y1", box_field<R, F, BoxField::kY1>);
  replace_getter(cls, "width", box_field<R, F, BoxField::kWidth>);
  replace_getter(cls, "height", box_field<R, F, BoxField::kHeight>);
  replace_getter(cls, "bbox", box_field<R, F, BoxField::kBBox>);
}

template <class R>
constexpr auto core_rect = [](const R& r) { return r.get().bbox(); };

template <class C>
nb::object colour_py(const std::optional<C>& c) {
  if (!c) return nb::none();
  nb::list l;
  for (double x : *c) l.append(x);
  return l;
}

nb::object tuple_of(std::span<const double> v) {
  nb::list l;
  for (double x : v) l.append(x);
  return nb::tuple(l);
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

PyObject* char_text(const PyLTChar& c) { return new_str(c.get().text); }
PyObject* anno_text(const PyLTAnno& a) { return new_str(a.text); }
template <class R>
PyObject* joined_text(const R& r) {
  return new_str(r.get().get_text());
}

void def_char(nb::module_& m) {
  auto cls =
      mirrored_class<PyLTChar>(m, "LTChar", "Layout character - a single character with position and font info.");
  install_char_text(cls);
  def_bbox(cls, core_rect<PyLTChar>, true);
  cls.def_prop_ro("fontname", [](const PyLTChar& c) { return nb::steal(new_str(c.get().fontname.view())); },
                  "Font name")
      .def_prop_ro("size", [](const PyLTChar& c) { return c.get().size; }, "Font size")
      .def_prop_ro("upright", [](const PyLTChar& c) { return c.get().upright; }, "Whether the character is upright")
      .def_prop_ro("adv", [](const PyLTChar& c) { return c.get().adv; }, "Character advance width")
      .def_prop_ro("matrix", [](const PyLTChar& c) { return tuple_of(c.get().matrix); },
                   "Text rendering matrix (a, b, c, d, e, f)")
      .def_prop_ro("mcid", [](const PyLTChar& c) { return nb::steal(optional_int(c.get().mcid)); },
                   "Marked Content ID (for tagged PDF accessibility)")
      .def_prop_ro("tag", [](const PyLTChar& c) { return nb::steal(optional_str(c.get().tag)); },
                   "Marked Content tag (e.g., 'P', 'Span', 'H1')")
      .def_prop_ro("non_stroking_color", [](const PyLTChar& c) { return colour_py(c.get().non_stroking_color); },
                   "Non-stroking (fill) color as tuple of floats")
      .def_prop_ro("stroking_color", [](const PyLTChar& c) { return colour_py(c.get().stroking_color); },
                   "Stroking color as tuple of floats")
      .def_prop_ro("ncs", [](const PyLTChar& c) {
        return c.get().ncs ? name_to_psliteral(c.get().ncs->view()) : nb::none();
      })
      .def_prop_ro("scs", [](const PyLTChar& c) {
        return c.get().scs ? name_to_psliteral(c.get().scs->view()) : nb::none();
      })
      .def_prop_ro("graphicstate", [](const PyLTChar& c) { return graphicstate(c.get()); })
      .def("get_text", [](const PyLTChar& c) { return nb::steal(new_str(c.get().text)); }, "Get the character text")
      .def("__repr__", [](const PyLTChar& c) {
        return fmt::format("LTChar({}, fontname={})", quoted_string(c.get().text), quoted_string(c.get().fontname.view()));
      });
  replace_method<PyLTChar, char_text>(cls, "get_text");
}

void def_anno(nb::module_& m) {
  auto cls =
      mirrored_class<PyLTAnno>(m, "LTAnno", "Python wrapper for LTAnno (virtual annotation like spaces/newlines)");
  cls.def(
         "__init__",
         [](PyLTAnno* self, nb::handle text) { new (self) PyLTAnno{extract_str(text, "text")}; }, "text"_a.none())
      .def_prop_ro("text", [](const PyLTAnno& a) { return nb::steal(new_str(a.text)); },
                   "The text content (space, newline, etc.)")
      .def("get_text", [](const PyLTAnno& a) { return nb::steal(new_str(a.text)); })
      .def("__repr__", [](const PyLTAnno& a) { return fmt::format("LTAnno({})", quoted_string(a.text)); });
  replace_method<PyLTAnno, anno_text>(cls, "get_text");
}

template <class R>
void def_graphic(nb::module_& m, const char* name, const char* doc, GraphicKind kind) {
  auto cls = mirrored_class<R>(m, name, doc);
  cls.def(
      "__init__",
      [kind](R* self, nb::handle linewidth, nb::handle pts, nb::handle stroke, nb::handle fill, nb::handle evenodd,
             nb::handle stroking_color, nb::handle non_stroking_color, nb::handle dashing) {
        R record;
        record.own = std::make_unique<GraphicValues>(graphic_from_args(
            kind, linewidth, pts, stroke, fill, evenodd, stroking_color, non_stroking_color, dashing));
        new (self) R(std::move(record));
      },
      "linewidth"_a.none(), "pts"_a.none(), "stroke"_a.none() = false, "fill"_a.none() = false,
      "evenodd"_a.none() = false, "stroking_color"_a.none() = nb::none(), "non_stroking_color"_a.none() = nb::none(),
      "dashing"_a.none() = nb::none());
  def_bbox(cls, [](const R& r) { return r.bbox(); }, true);
  cls.def_prop_ro("linewidth", [](const R& r) { return r.linewidth(); }, "Line width")
      .def_prop_ro("stroke", [](const R& r) { return r.stroke(); }, "Whether the path is stroked")
      .def_prop_ro("fill", [](const R& r) { return r.fill(); }, "Whether the path is filled")
      .def_prop_ro("non_stroking_color", [](const R& r) { return colour_py(r.non_stroking_color()); },
                   "Non-stroking (fill) color")
      .def_prop_ro("stroking_color", [](const R& r) { return colour_py(r.stroking_color()); }, "Stroking color")
      .def_prop_ro("mcid", [](const R& r) { return nb::steal(optional_int(r.mcid())); }, "Marked Content ID")
      .def_prop_ro("tag", [](const R& r) { return nb::steal(optional_str(r.tag())); }, "Marked Content tag");
  def_prop_no_delete(
      cls, "dashing_style", nb::cpp_function([](const R& r) -> nb::object {
        const auto& style = r.dashing_style();
        if (!style) return nb::none();
        nb::list pattern;
        for (double x : style->first) pattern.append(x);
        return nb::make_tuple(pattern, style->second);
      }),
      nb::cpp_function([](R& r, nb::handle value) { r.assign().dashing = dashing_from_setter(value); },
                       nb::arg("self"), nb::arg("value").none()),
      "Dashing style: (pattern, phase)");
  def_prop_no_delete(
      cls, "original_path", nb::cpp_function([](const R& r) { return original_path_to_py(r.original_path()); }),
      nb::cpp_function([](R& r, nb::handle value) { r.assign().path = parse_original_path(value); },
                       nb::arg("self"), nb::arg("value").none()));
  auto pts_list = [](const R& r) {
    Floats f;
    return nb::steal(point_list(f, r.pts()));
  };
  if (kind == GraphicKind::kLine) {
    cls.def_prop_ro("p0", [](const R& r) { return nb::make_tuple(r.pts()[0][0], r.pts()[0][1]); }, "Start point")
        .def_prop_ro("p1", [](const R& r) { return nb::make_tuple(r.pts()[1][0], r.pts()[1][1]); }, "End point")
        .def_prop_ro("pts", pts_list, "Points as a list [p0, p1]")
        .def("__repr__", [](const R& r) {
          return fmt::format("LTLine(p0={}, p1={})", debug_float_tuple(r.pts()[0]), debug_float_tuple(r.pts()[1]));
        });
  } else if (kind == GraphicKind::kRect) {
    cls.def("__repr__", [](const R& r) {
      return fmt::format("LTRect(bbox={}, linewidth={})", debug_float_tuple(r.bbox()), plain_float(r.linewidth()));
    });
  } else {
    cls.def_prop_ro("evenodd", [](const R& r) { return r.evenodd(); }, "Even-odd fill rule")
        .def_prop_ro("pts", pts_list, "Control points")
        .def("__repr__", [](const R& r) { return fmt::format("LTCurve(pts={})", r.pts().size()); });
  }
}

template <class R>
void def_text_line(nb::module_& m, const char* name, const char* doc) {
  auto cls = mirrored_class<R>(m, name, doc);
  def_bbox(cls, core_rect<R>, false);
  cls.def("get_text", [](const R& r) { return nb::steal(new_str(r.get().get_text())); })
      .def("__len__", [](const R& r) { return r.get().elements.size(); });
  def_iter_slot<R, line_items<R>>(cls);
  replace_method<R, joined_text<R>>(cls, "get_text");
}

template <class R>
void def_text_box(nb::module_& m, const char* name, const char* doc) {
  auto cls = mirrored_class<R>(m, name, doc);
  def_bbox(cls, core_rect<R>, false);
  cls.def("get_text", [](const R& r) { return nb::steal(new_str(r.get().get_text())); })
      .def("__len__", [](const R& r) { return r.get().lines.size(); });
  def_iter_slot<R, box_lines<R>>(cls);
  replace_method<R, joined_text<R>>(cls, "get_text");
}

void def_image(nb::module_& m) {
  auto cls = mirrored_class<PyLTImage>(m, "LTImage", "Layout image.");
  def_bbox(cls, core_rect<PyLTImage>, false);
  cls.def_prop_ro("name", [](const PyLTImage& i) { return nb::steal(new_str(i.get().name)); })
      .def_prop_ro("srcsize",
                   [](const PyLTImage& i) {
                     const auto& s = i.get().srcsize;
                     return nb::make_tuple(nb::steal(optional_int(s.first)), nb::steal(optional_int(s.second)));
                   })
      .def_prop_ro("imagemask", [](const PyLTImage& i) { return i.get().imagemask; })
      .def_prop_ro("bits", [](const PyLTImage& i) { return i.get().bits; })
      .def_prop_ro("colorspace", [](const PyLTImage& i) {
        nb::list l;
        for (const std::string& s : i.get().colorspace) l.append(nb::steal(new_str(s)));
        return l;
      });
}

void def_figure(nb::module_& m) {
  auto cls = mirrored_class<PyLTFigure>(m, "LTFigure", "Layout figure (Form XObject).");
  def_bbox(cls, core_rect<PyLTFigure>, false);
  cls.def_prop_ro("name", [](const PyLTFigure& f) { return nb::steal(new_str(f.get().name)); })
      .def_prop_ro("matrix", [](const PyLTFigure& f) { return tuple_of(f.get().matrix); })
      .def("__len__", [](const PyLTFigure& f) { return f.get().items().size(); });
  def_iter_slot<PyLTFigure, figure_items>(cls);
}

void def_page(nb::module_& m) {
  nb::class_<PyLTPage> cls(m, "LTPage", nb::dynamic_attr(), "Layout page - result of processing a PDF page.");
  def_bbox(cls, [](const PyLTPage& p) { return p.core->bbox(); }, true);
  cls.def_prop_ro("pageid", [](const PyLTPage& p) { return p.core->pageid; }, "Page identifier (1-based page number)")
      .def_prop_ro("rotate", [](const PyLTPage& p) { return p.core->rotate; }, "Page rotation in degrees")
      .def("__len__", [](const PyLTPage& p) { return p.core->items().size(); })
      .def("__repr__", [](const PyLTPage& p) {
        return fmt::format("LTPage(pageid={}, bbox={})", p.core->pageid, debug_float_tuple(p.core->bbox()));
      });
  def_iter_slot<PyLTPage, page_items>(cls);
}

void def_iter(nb::module_& m) {
  nb::class_<PyLTPageIter>(m, "PyLTPageIter", nb::type_slots(g_iter_slots), nb::pooled(kInstancePool),
                           "Iterator over LTPage items");
}

}  // namespace

nb::object ltpage_to_py(std::shared_ptr<const LTPage> page) {
  CoreOwner owner(page);
  return new_instance(g_types.page, PyLTPage{std::move(page), std::move(owner)});
}

nb::object ltpage_to_py(LTPage page) { return ltpage_to_py(std::make_shared<const LTPage>(std::move(page))); }

std::shared_ptr<const LTPage> ltpage_core(nb::handle obj) {
  if (!obj.is_valid() || !obj.type().is(g_types.page)) return nullptr;
  return nb::inst_ptr<PyLTPage>(obj)->core;
}

void register_layout_classes(nb::module_& m) {
  init_keys();
  def_page(m);
  def_char(m);
  def_text_line<PyLTTextLineHorizontal>(m, "LTTextLineHorizontal", "Layout text line - horizontal.");
  def_text_line<PyLTTextLineVertical>(m, "LTTextLineVertical", "Layout text line - vertical.");
  def_text_box<PyLTTextBoxHorizontal>(m, "LTTextBoxHorizontal", "Layout text box - horizontal.");
  def_text_box<PyLTTextBoxVertical>(m, "LTTextBoxVertical", "Layout text box - vertical.");
  def_image(m);
  def_figure(m);
  def_graphic<PyLTRect>(m, "LTRect", "Layout rectangle - a rectangle in the PDF.", GraphicKind::kRect);
  def_graphic<PyLTLine>(m, "LTLine", "Layout line - a straight line in the PDF.", GraphicKind::kLine);
  def_graphic<PyLTCurve>(m, "LTCurve", "Python wrapper for LTCurve", GraphicKind::kCurve);
  def_anno(m);
  def_iter(m);
  // The iterator is reached only through iteration; without the module
  // attribute nothing else would keep its type alive.
  nb::type<PyLTPageIter>().inc_ref();
  nb::delattr(m, "PyLTPageIter");

  g_types = Types{nb::type<PyLTPage>(),
                  nb::type<PyLTChar>(),
                  nb::type<PyLTTextLineHorizontal>(),
                  nb::type<PyLTTextLineVertical>(),
                  nb::type<PyLTTextBoxHorizontal>(),
                  nb::type<PyLTTextBoxVertical>(),
                  nb::type<PyLTImage>(),
                  nb::type<PyLTFigure>(),
                  nb::type<PyLTRect>(),
                  nb::type<PyLTLine>(),
                  nb::type<PyLTCurve>(),
                  nb::type<PyLTAnno>(),
                  nb::type<PyLTPageIter>()};
}

}  // namespace quarnel::py
