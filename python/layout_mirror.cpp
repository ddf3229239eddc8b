#include "layout_mirror.hpp"

#include <initializer_list>
#include <string>

#include "layout_values.hpp"

namespace quarnel::py::layout {

namespace {

// ---- Keys and templates --------------------------------------------------------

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
  return checked(PyUnicode_InternFromString(s));  // kept for the life of the process
}

PyObject* make_template(std::initializer_list<PyObject*> keys) {
  PyObject* d = checked(PyDict_New());
  for (PyObject* k : keys) {
    if (PyDict_SetItem(d, k, Py_None) < 0) throw nb::python_error();
  }
  return d;  // kept for the life of the process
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

// ---- Filling a dictionary ---------------------------------------------------------

// The instance dictionary of an object: a copy of its kind's template,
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
  void install(PyObject* obj) {
    if (PyObject_GenericSetDict(obj, dict_, nullptr) < 0) throw nb::python_error();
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
  requires kIsGraphic<R>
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

// ---- Writing the mirror when it is first needed -------------------------------------

// Whether the object still owes its mirrored dictionary: 1 or 0, or -1
// with TypeError for an object Python made without initialising it of a
// kind only iteration makes.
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
  if constexpr (kIsGraphic<R>) {
    return r.core != nullptr ? 1 : 0;
  } else if constexpr (std::is_same_v<R, PyLTAnno>) {
    return r.mirror ? 1 : 0;
  } else {
    return 1;
  }
}

// 0 once the object owes nothing; -1 with the Python error set.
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

template <class R>
PyObject* dict_get(PyObject* self, void* /*closure*/) {
  if (write_mirror<R>(self) < 0) return nullptr;
  return PyObject_GenericGetDict(self, nullptr);
}

template <class R>
int dict_set(PyObject* self, PyObject* value, void* /*closure*/) {
  if (write_mirror<R>(self) < 0) return -1;
  return PyObject_GenericSetDict(self, value, nullptr);
}

template <class R>
int mirrored_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (write_mirror<R>(self) < 0) return -1;
  return PyObject_GenericSetAttr(self, name, value);
}

// LTChar.text behaves as an instance attribute that the mirror provides: it
// reads, assigns and deletes the dictionary's "text" (the mirror written
// first), so a value the program assigned or deleted wins over the record.
PyObject* no_text(PyObject* self) {
  PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute 'text'", Py_TYPE(self)->tp_name);
  return nullptr;
}

PyObject* char_text_get(PyObject* self, void* /*closure*/) {
  if (write_mirror<PyLTChar>(self) < 0) return nullptr;
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (dict != nullptr && *dict != nullptr) {
    PyObject* v = PyDict_GetItemWithError(*dict, g_keys.text);
    if (v != nullptr) return Py_NewRef(v);
    if (PyErr_Occurred()) return nullptr;
  }
  return no_text(self);
}

int char_text_set(PyObject* self, PyObject* value, void* /*closure*/) {
  if (write_mirror<PyLTChar>(self) < 0) return -1;
  PyObject* dict = PyObject_GenericGetDict(self, nullptr);
  if (dict == nullptr) return -1;
  int r = 0;
  if (value != nullptr) {
    r = PyDict_SetItem(dict, g_keys.text, value);
  } else {
    r = PyDict_DelItem(dict, g_keys.text);
    if (r < 0 && PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
      no_text(self);
    }
  }
  Py_DECREF(dict);
  return r;
}

}  // namespace

void init_mirror() {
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

template <class R>
MirrorSlots mirror_slots() {
  static_assert(kMirrored<R>);
  MirrorSlots s{};
  s.dict = {"__dict__", dict_get<R>, dict_set<R>, nullptr, nullptr};
  if constexpr (std::is_same_v<R, PyLTChar>) s.text = {"text", char_text_get, char_text_set, nullptr, nullptr};
  s.setattro = mirrored_setattro<R>;
  return s;
}

template MirrorSlots mirror_slots<PyLTChar>();
template MirrorSlots mirror_slots<PyLTAnno>();
template MirrorSlots mirror_slots<PyLTRect>();
template MirrorSlots mirror_slots<PyLTLine>();
template MirrorSlots mirror_slots<PyLTCurve>();
template MirrorSlots mirror_slots<PyLTImage>();
template MirrorSlots mirror_slots<PyLTFigure>();
template MirrorSlots mirror_slots<PyLTTextLineHorizontal>();
template MirrorSlots mirror_slots<PyLTTextLineVertical>();
template MirrorSlots mirror_slots<PyLTTextBoxHorizontal>();
template MirrorSlots mirror_slots<PyLTTextBoxVertical>();

}  // namespace quarnel::py::layout
