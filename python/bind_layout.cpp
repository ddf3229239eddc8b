// The layout object classes: LTPage, LTChar, the text lines and boxes,
// LTImage, LTFigure, LTRect, LTLine, LTCurve and LTAnno, and the item
// iterator. Each class is defined once, with its records (layout_records.hpp)
// and its fast slots (layout_slots.hpp: the box attributes, get_text(),
// iteration and the mirrored __dict__) handed to nanobind as type slots;
// what is defined here are the constructors of the classes Python may build,
// the other properties, __len__ and the reprs. Nothing is changed in a class
// after it is defined.
#include <Python.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "layout_mirror.hpp"
#include "layout_objects.hpp"
#include "layout_readers.hpp"
#include "layout_records.hpp"
#include "layout_slots.hpp"
#include "layout_values.hpp"
#include "objects.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;
using namespace layout;

// Instances of one kind kept for reuse after they die: a walk drops each
// object before it makes the next, so a small pool spares nearly every
// allocation and instance registration.
constexpr std::uint32_t kInstancePool = 256;

// A layout class with its fast slots; its objects take new attributes.
template <class R>
nb::class_<R> layout_class(nb::module_& m, const char* name, const char* doc) {
  // A Python type takes its slots at the moment it is created, so they go in with this call; the
  // caller gets the class back and chains its properties on it. LTPage and the iterator call
  // nb::class_ themselves, so an option added here has to be repeated in def_page and def_iter if
  // they need it too.
  return nb::class_<R>(m, name, nb::dynamic_attr(), nb::type_slots(type_slots<R>()), nb::pooled(kInstancePool), doc);
}

// ---- Graphics built from Python ------------------------------------------------

GraphicValues graphic_from_args(GraphicKind kind, nb::handle linewidth, nb::handle pts, nb::handle stroke,
                                nb::handle fill, nb::handle evenodd, nb::handle stroking_color,
                                nb::handle non_stroking_color, nb::handle dashing) {
  // The arguments are converted in the order of the constructor's signature, so of two wrong ones
  // the earlier is reported. If a conversion throws, just this local value is lost and no Python
  // object has been touched.
  GraphicValues g;
  g.linewidth = extract_float(linewidth, "linewidth");
  std::vector<Point> points = read_point_sequence(pts, "pts");
  g.stroke = extract_bool_like(stroke, "stroke");
  g.fill = extract_bool_like(fill, "fill");
  // Read for lines and rectangles as well, so a value of the wrong kind is refused whatever the
  // class, although the flag is stored just for a curve.
  const bool even = extract_bool_like(evenodd, "evenodd");
  if (kind == GraphicKind::kLine) {
    // A short list is filled up rather than refused: [(5, 1)] gives p0 = p1 = (5, 1) and a box
    // without area, and an empty list gives (0, 0) twice.
    const Point p0 = points.empty() ? Point{0.0, 0.0} : points[0];
    const Point p1 = points.size() < 2 ? p0 : points[1];
    // The points may come in either order: p0 = (10, 2) and p1 = (3, 8) give (3, 2, 10, 8). fmin
    // and fmax return the other operand when one is NaN, so a single NaN coordinate does not
    // spread into the box.
    g.bbox = {std::fmin(p0[0], p1[0]), std::fmin(p0[1], p1[1]), std::fmax(p0[0], p1[0]), std::fmax(p0[1], p1[1])};
    // Two points are stored even when fewer were given, because the p0 and p1 getters and the
    // LTLine repr index 0 and 1 without looking at the size.
    g.pts = {p0, p1};
  } else {
    // Without points the box keeps the value GraphicValues starts with. Were the inverted start
    // box below set unconditionally, it would be left as the result.
    if (!points.empty()) {
      // The box starts inside out, so that a first point within the bounds replaces its four
      // sides. For (3, 8) and (1, 9) it is (3, 8, 3, 8) after the first point and (1, 8, 3, 9)
      // after the second.
      g.bbox = {kBoundMax, kBoundMax, -kBoundMax, -kBoundMax};
      for (const Point& p : points) {
        g.bbox[0] = std::fmin(g.bbox[0], p[0]);
        g.bbox[1] = std::fmin(g.bbox[1], p[1]);
        g.bbox[2] = std::fmax(g.bbox[2], p[0]);
        g.bbox[3] = std::fmax(g.bbox[3], p[1]);
      }
    }
    // The points are moved out here, so the box has to be finished before this step. A rectangle
    // skips it: its points served for the box and are dropped on return.
    if (kind == GraphicKind::kCurve) {
      g.pts = std::move(points);
      g.evenodd = even;
    }
  }
  g.stroking_color = parse_color(stroking_color);
  g.non_stroking_color = parse_color(non_stroking_color);
  // The parser's result is stored as it comes, an empty one included. Assignment to dashing_style
  // is stricter: dashing_from_setter turns an empty result into an error.
  g.dashing_style = parse_dashing(dashing);
  return g;
}

// The strict reading of an assigned dashing style.
std::optional<DashingStyle> dashing_from_setter(nb::handle value) {
  // None is a valid assignment and clears the style; it has to be handled first, since the tuple
  // test below would refuse it.
  if (value.is_none()) return std::nullopt;
  PyObject* v = value.ptr();
  // The outer value must be a tuple of two, so ([3, 2], 0) goes on to the parser while the list
  // [[3, 2], 0] is refused. A str counts as a sequence in Python, hence its explicit exclusion:
  // ("32", 0) is refused too. The item macro returns a borrowed reference, so nothing is released
  // here.
  if (PyTuple_Check(v) && PyTuple_GET_SIZE(v) == 2) {
    PyObject* pattern = PyTuple_GET_ITEM(v, 0);
    if (!PyUnicode_Check(pattern) && PySequence_Check(pattern)) {
      if (auto style = parse_dashing(value)) return style;
    }
  }
  // Reached by a wrong outer shape and by contents the parser gives no style for, so both end in
  // the same message. The call has to throw, as there is no value to return after it.
  raise_wrong_kind(value, "tuple[Sequence[float], float]", "dashing_style");
}

// ---- Class definitions ---------------------------------------------------------

void def_char(nb::module_& m) {
  // The getters convert from the character record at each access and cache nothing here. new_str,
  // optional_int and optional_str hand over a new reference, which nb::steal takes as it is;
  // borrowing it instead would leak one reference per read. No __init__ is defined, so Python code
  // cannot build an LTChar by calling the class.
  layout_class<PyLTChar>(m, "LTChar", "Layout character - a single character with position and font info.")
      .def_prop_ro("fontname", [](const PyLTChar& c) { return nb::steal(new_str(c.get().fontname.view())); },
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
      .def_prop_ro("non_stroking_color", [](const PyLTChar& c) { return colour_list(c.get().non_stroking_color); },
                   "Non-stroking (fill) color as tuple of floats")
      .def_prop_ro("stroking_color", [](const PyLTChar& c) { return colour_list(c.get().stroking_color); },
                   "Stroking color as tuple of floats")
      .def_prop_ro("ncs",
                   [](const PyLTChar& c) { return c.get().ncs ? name_to_psliteral(c.get().ncs->view()) : nb::none(); })
      .def_prop_ro("scs",
                   [](const PyLTChar& c) { return c.get().scs ? name_to_psliteral(c.get().scs->view()) : nb::none(); })
      .def_prop_ro("graphicstate", [](const PyLTChar& c) { return graphicstate(c.get()); })
      .def("__repr__", [](const PyLTChar& c) {
        return fmt::format("LTChar({}, fontname={})", quoted_string(c.get().text),
                           quoted_string(c.get().fontname.view()));
      });
}

// Unlike the classes that read through get(), this record holds its text itself, which is why
// Python may build one without a page. The argument allows None so that extract_str sees it and
// raises its own error, naming the argument.
void def_anno(nb::module_& m) {
  layout_class<PyLTAnno>(m, "LTAnno",
                         "LTAnno(text)\n--\n\n"
                         "Python wrapper for LTAnno (virtual annotation like spaces/newlines)\n\n"
                         "The layout analysis puts one between words (' ') and at the end of each text line\n"
                         "('\\n'); it has no box. One made from Python belongs to no page.\n\n"
                         "Args:\n"
                         "    text (str): the text it stands for, returned by get_text() and text.\n\n"
                         "Raises:\n"
                         "    TypeError: text not a str, or missing.\n")
      .def(
          "__init__", [](PyLTAnno* self, nb::handle text) { new (self) PyLTAnno{extract_str(text, "text")}; },
          "text"_a.none(), nb::sig("def __init__(self, text)"))
      .def_prop_ro("text", [](const PyLTAnno& a) { return nb::steal(new_str(a.text)); },
                   "The text content (space, newline, etc.)")
      .def("__repr__", [](const PyLTAnno& a) { return fmt::format("LTAnno({})", quoted_string(a.text)); });
}

// One definition serves the rectangle, line and curve classes. The getters go through the record's
// accessors, a constructor fills the record's own values, and the two setters write through
// assign(). What differs between the classes is chosen at compile time from the record type.
template <class R>
void def_graphic(nb::module_& m, const char* name, const char* doc) {
  // Being a constant, the kind can be used inside the constructor lambda without a capture and can
  // drive the if constexpr below.
  constexpr GraphicKind kind = graphic_kind<R>();
  auto cls = layout_class<R>(m, name, doc);
  cls.def(
      "__init__",
      [](R* self, nb::handle linewidth, nb::handle pts, nb::handle stroke, nb::handle fill, nb::handle evenodd,
         nb::handle stroking_color, nb::handle non_stroking_color, nb::handle dashing) {
        // The record is completed as a local before anything is placed in self: when an argument
        // is refused, the exception leaves self unconstructed, with nothing in it to destroy. The
        // unique_ptr makes the record move-only, hence the std::move at the end.
        R record;
        record.own = std::make_unique<GraphicValues>(graphic_from_args(
            kind, linewidth, pts, stroke, fill, evenodd, stroking_color, non_stroking_color, dashing));
        new (self) R(std::move(record));
      },
      "linewidth"_a.none(), "pts"_a.none(), "stroke"_a.none() = false, "fill"_a.none() = false,
      "evenodd"_a.none() = false, "stroking_color"_a.none() = nb::none(), "non_stroking_color"_a.none() = nb::none(),
      "dashing"_a.none() = nb::none(),
      nb::sig("def __init__(self, linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
              "non_stroking_color=None, dashing=None)"));
  // These properties have no setter, so assigning to them from Python raises AttributeError;
  // dashing_style and original_path below are the two that can be assigned. The colours are
  // converted at each read.
  cls.def_prop_ro("linewidth", [](const R& r) { return r.linewidth(); }, "Line width")
      .def_prop_ro("stroke", [](const R& r) { return r.stroke(); }, "Whether the path is stroked")
      .def_prop_ro("fill", [](const R& r) { return r.fill(); }, "Whether the path is filled")
      .def_prop_ro("non_stroking_color", [](const R& r) { return colour_list(r.non_stroking_color()); },
                   "Non-stroking (fill) color")
      .def_prop_ro("stroking_color", [](const R& r) { return colour_list(r.stroking_color()); }, "Stroking color")
      .def_prop_ro("mcid", [](const R& r) { return nb::steal(optional_int(r.mcid())); }, "Marked Content ID")
      .def_prop_ro("tag", [](const R& r) { return nb::steal(optional_str(r.tag())); }, "Marked Content tag");
  // The getter builds a new list and tuple at each read, so changing the returned pattern leaves
  // the object as it was; a new style has to be assigned whole. In the setter the right side of
  // the assignment is evaluated first, so a refused value throws before assign() is called and the
  // old style stays.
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
  // The same order holds here: parse_original_path finishes before assign() is called, so a value
  // it throws on changes nothing. The setter's argument allows None, which therefore reaches the
  // parser.
  def_prop_no_delete(
      cls, "original_path", nb::cpp_function([](const R& r) { return original_path_to_py(r.original_path()); }),
      nb::cpp_function([](R& r, nb::handle value) { r.assign().path = parse_original_path(value); },
                       nb::arg("self"), nb::arg("value").none()));
  // Shared by the line and curve branches. The Floats helper lives for one call, so two reads
  // share no state and each returns its own list.
  auto pts_list = [](const R& r) {
    Floats f;
    return nb::steal(point_list(f, r.pts()));
  };
  // A branch that is not taken is not compiled for that class, so LTRect gets neither pts nor
  // evenodd and LTLine gets no evenodd. A property meant for the three classes belongs above this
  // point.
  if constexpr (kind == GraphicKind::kLine) {
    cls.def_prop_ro("p0", [](const R& r) { return nb::make_tuple(r.pts()[0][0], r.pts()[0][1]); }, "Start point")
        .def_prop_ro("p1", [](const R& r) { return nb::make_tuple(r.pts()[1][0], r.pts()[1][1]); }, "End point")
        .def_prop_ro("pts", pts_list, "Points as a list [p0, p1]")
        .def("__repr__", [](const R& r) {
          return fmt::format("LTLine(p0={}, p1={})", debug_float_tuple(r.pts()[0]), debug_float_tuple(r.pts()[1]));
        });
  } else if constexpr (kind == GraphicKind::kRect) {
    cls.def("__repr__", [](const R& r) {
      return fmt::format("LTRect(bbox={}, linewidth={})", debug_float_tuple(r.bbox()), plain_float(r.linewidth()));
    });
  } else {
    // The repr shows how many points there are, not the points: a curve of four prints as
    // LTCurve(pts=4).
    cls.def_prop_ro("evenodd", [](const R& r) { return r.evenodd(); }, "Even-odd fill rule")
        .def_prop_ro("pts", pts_list, "Control points")
        .def("__repr__", [](const R& r) { return fmt::format("LTCurve(pts={})", r.pts().size()); });
  }
}

// The length of a line is its number of elements, not the length of its text; the two can differ
// when one element stands for several letters.
template <class R>
void def_text_line(nb::module_& m, const char* name, const char* doc) {
  layout_class<R>(m, name, doc).def("__len__", [](const R& r) { return r.get().elements.size(); });
}

// The length of a box counts its lines: three lines give 3, however many characters they hold.
template <class R>
void def_text_box(nb::module_& m, const char* name, const char* doc) {
  layout_class<R>(m, name, doc).def("__len__", [](const R& r) { return r.get().lines.size(); });
}

// The two halves of srcsize are converted separately, so one may be missing while the other is
// known. The colour space names are copied into a new list at each read, and changing that list
// does not reach the image.
void def_image(nb::module_& m) {
  layout_class<PyLTImage>(m, "LTImage", "Layout image.")
      .def_prop_ro("name", [](const PyLTImage& i) { return nb::steal(new_str(i.get().name)); })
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

// Like a page, a figure counts what items() returns, its direct members; what a nested figure
// holds is not added.
void def_figure(nb::module_& m) {
  layout_class<PyLTFigure>(m, "LTFigure", "Layout figure (Form XObject).")
      .def_prop_ro("name", [](const PyLTFigure& f) { return nb::steal(new_str(f.get().name)); })
      .def_prop_ro("matrix", [](const PyLTFigure& f) { return tuple_of(f.get().matrix); })
      .def("__len__", [](const PyLTFigure& f) { return f.get().items().size(); });
}

// Not pooled: a walk makes one page object per page, not per item.
void def_page(nb::module_& m) {
  // This repeats what layout_class passes except the pool, so a change to the common options there
  // has to be made here as well. The getters follow p.core without a null check: the record must
  // hold a page, which ltpage_to_py puts in.
  nb::class_<PyLTPage>(m, "LTPage", nb::dynamic_attr(), nb::type_slots(type_slots<PyLTPage>()),
                       "Layout page - result of processing a PDF page.")
      .def_prop_ro("pageid", [](const PyLTPage& p) { return p.core->pageid; }, "Page identifier (1-based page number)")
      .def_prop_ro("rotate", [](const PyLTPage& p) { return p.core->rotate; }, "Page rotation in degrees")
      .def("__len__", [](const PyLTPage& p) { return p.core->items().size(); })
      .def("__repr__", [](const PyLTPage& p) {
        return fmt::format("LTPage(pageid={}, bbox={})", p.core->pageid, debug_float_tuple(p.core->bbox()));
      });
}

// The iterator type gets no dynamic_attr, so its objects take no new attributes. The name given
// here is temporary, because register_layout_classes removes it from the module again.
void def_iter(nb::module_& m) {
  nb::class_<PyLTPageIter>(m, "PyLTPageIter", nb::type_slots(type_slots<PyLTPageIter>()), nb::pooled(kInstancePool),
                           "Iterator over LTPage items");
}

}  // namespace

nb::object ltpage_to_py(std::shared_ptr<const LTPage> page) {
  // The owner has to be made first, while page still points to the core: the braces below are
  // evaluated left to right, so after the move it would be built from an empty pointer.
  CoreOwner owner(page);
  // g_types.page is filled at the end of register_layout_classes, so no page can be handed out
  // before that has run.
  return new_instance(g_types.page, PyLTPage{std::move(page), std::move(owner)});
}

// The page moves into shared, constant storage; a caller that passes its page with std::move
// avoids a copy.
nb::object ltpage_to_py(LTPage page) { return ltpage_to_py(std::make_shared<const LTPage>(std::move(page))); }

// The tests depend on their order: type() needs a valid handle, and inst_ptr needs the right type.
// The type must match exactly, so an instance of a subclass gives nullptr, as does one whose C++
// record is not constructed yet. The returned pointer shares ownership and keeps the core alive
// after the Python object dies.
std::shared_ptr<const LTPage> ltpage_core(nb::handle obj) {
  if (!obj.is_valid() || !obj.type().is(g_types.page) || !nb::inst_ready(obj)) return nullptr;
  return nb::inst_ptr<PyLTPage>(obj)->core;
}

// Must run before the functions above are used. The classes come first and the g_types table last,
// since nb::type finds a class only once it is defined.
void register_layout_classes(nb::module_& m) {
  init_mirror();
  def_page(m);
  def_char(m);
  def_text_line<PyLTTextLineHorizontal>(m, "LTTextLineHorizontal", "Layout text line - horizontal.");
  def_text_line<PyLTTextLineVertical>(m, "LTTextLineVertical", "Layout text line - vertical.");
  def_text_box<PyLTTextBoxHorizontal>(m, "LTTextBoxHorizontal", "Layout text box - horizontal.");
  def_text_box<PyLTTextBoxVertical>(m, "LTTextBoxVertical", "Layout text box - vertical.");
  def_image(m);
  def_figure(m);
  // The class texts: the shared signature and arguments, and what each class keeps of the points.
  constexpr const char* kRectDoc =
      QUARNEL_DOC_GRAPHIC_SIGNATURE("LTRect") "Layout rectangle - a rectangle in the PDF.\n\n"
      QUARNEL_DOC_GRAPHIC_ARGS("Only their box is kept: bbox, the smallest and largest x and y\n"
                               "        ((0, 0, 0, 0) for none); there is no pts attribute.");
  // This text has to agree with the line branch of graphic_from_args: the points (1, 2), (4, 6),
  // (9, 9) give p0 = (1, 2), p1 = (4, 6) and bbox (1, 2, 4, 6), without the third.
  constexpr const char* kLineDoc =
      QUARNEL_DOC_GRAPHIC_SIGNATURE("LTLine") "Layout line - a straight line in the PDF.\n\n"
      QUARNEL_DOC_GRAPHIC_ARGS("p0 is the first and p1 the second (with one point both are it, with\n"
                               "        none both are (0, 0)); later points are ignored. bbox is the box\n"
                               "        of p0 and p1.");
  // The box covers the stored points, control points included, so it can be larger than the drawn
  // curve: (0, 0), (2, 5), (4, 1) give (0, 0, 4, 5).
  constexpr const char* kCurveDoc =
      QUARNEL_DOC_GRAPHIC_SIGNATURE("LTCurve") "Python wrapper for LTCurve\n\n"
      QUARNEL_DOC_GRAPHIC_ARGS("All are kept, in order, as pts; bbox is their box ((0, 0, 0, 0)\n"
                               "        for none).");
  def_graphic<PyLTRect>(m, "LTRect", kRectDoc);
  def_graphic<PyLTLine>(m, "LTLine", kLineDoc);
  def_graphic<PyLTCurve>(m, "LTCurve", kCurveDoc);
  def_anno(m);
  def_iter(m);
  // The iterator is reached only through iteration; without the module
  // attribute nothing else would keep its type alive.
  nb::type<PyLTPageIter>().inc_ref();
  // Has to follow the inc_ref: it drops the reference the module held. The extra one is not given
  // back here, so the type stays usable through g_types.
  nb::delattr(m, "PyLTPageIter");

  // The entries are matched to the fields by position and are plain handles alike, so the compiler
  // would not notice two of them swapped. A handle owns nothing: the module attributes keep these
  // types alive, and the extra reference taken above does so for the iterator.
  g_types = LayoutTypes{nb::type<PyLTPage>(),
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

// Both functions ask for the figure at the time of the call. Going by their texts, the mapped
// figure less the first one is what is kept from dropped pages for reuse.
void register_page_memory_diagnostic(nb::module_& m) {
  m.def(
      "_page_memory_bytes", [] { return page_memory_used_bytes(); },
      "Bytes of memory of their own that the layout objects of the pages handed out hold now (diagnostic).");
  m.def(
      "_page_memory_mapped_bytes", [] { return page_memory_mapped_bytes(); },
      "Bytes mapped for the memory of pages now: what the pages handed out hold and what is kept of dropped ones "
      "for the next (diagnostic).");
}

}  // namespace quarnel::py
