// The converter classes (TextConverter, HTMLConverter, XMLConverter,
// HOCRConverter) and TagExtractor: each wraps one core converter or the tag
// extractor device, writing through a PyWriter onto the Python object given
// as `outfp`.
//
// Everything runs with the interpreter lock held. Each method takes the
// object for its whole call (BorrowGuard): a `write` of the target that
// calls back into the same object gets RuntimeError "Already borrowed".
// The first exception a `write` of the target raises stops the writing for
// the rest of the call and is raised from the call that wrote (the
// constructor for a header, `_receive_layout`, `close`, `_process_page` and
// the TagExtractor's writing methods) once its core call is done; the next
// call writes afresh. `close` flushes the target, and an exception of its
// `flush` is raised the same way. A target that takes bytes sees exactly
// what it saw before; a text stream, whose `write` refuses bytes, makes the
// call raise its TypeError instead of writing nothing unseen. The codec
// must name UTF-8 (checked_codec), refused before anything is written.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "errors.hpp"
#include "layout_objects.hpp"
#include "objects.hpp"
#include "params.hpp"
#include "py_writer.hpp"
#include "quarnel/device/hocr_converter.hpp"
#include "quarnel/device/html_converter.hpp"
#include "quarnel/device/tag_extractor.hpp"
#include "quarnel/interp/tag_extractor_interpreter.hpp"
#include "quarnel/device/text_converter.hpp"
#include "quarnel/device/xml_converter.hpp"
#include "quarnel/engine/options.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// One converter and the writer it writes through (kept at a fixed address,
// since the converter points at it).
template <class Converter>
struct PyConverter {
  std::unique_ptr<PyWriter> writer;
  Converter converter;
  std::atomic<bool> busy{false};

  PyConverter(std::unique_ptr<PyWriter> w, Converter c) : writer(std::move(w)), converter(std::move(c)) {}
};

using PyTextConverter = PyConverter<TextConverter>;
using PyHTMLConverter = PyConverter<HTMLConverter>;

// Cycle collection through the writer's target, for any record with a
// `writer` member.
template <class Record>
int writer_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<Record>(self)->writer->outfp().ptr());
  return 0;
}

template <class Record>
int writer_clear(PyObject* self) {
  if (nb::inst_ready(self)) nb::inst_ptr<Record>(self)->writer->release();
  return 0;
}

template <class Record>
PyType_Slot writer_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(writer_traverse<Record>)},
                              {Py_tp_clear, reinterpret_cast<void*>(writer_clear<Record>)},
                              {0, nullptr}};

// The arguments every converter shares, converted in declaration order.
struct CommonArgs {
  std::string codec;
  std::int32_t pageno;
  std::optional<LAParams> laparams;
};

// The codec argument of every writing class. The output is UTF-8 whatever
// the codec, and HTML, XML and hOCR put the name into their header, so a
// name of another encoding would declare bytes the output is not in, which
// a reader of the file then decodes wrongly or refuses: only names of UTF-8
// that readers of those headers know are taken, and "", which declares no
// encoding at all. Python's own spelling "utf_8" is refused with the rest:
// it is no charset label of the web or XML registries (UTF-8, utf8), so a
// header naming it is unreadable outside Python. Checked before anything is
// written.
std::string checked_codec(nb::handle codec) {
  std::string name = extract_str(codec, "codec");
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded.empty() || folded == "utf-8" || folded == "utf8") return name;
  const nb::str shown = nb::repr(codec);
  raise_value_error(fmt::format("codec {} is not accepted: the output is always UTF-8, so codec must be 'utf-8' or "
                                "'utf8' (in any case), or '' to declare no encoding",
                                shown.c_str()));
}

CommonArgs common_args(nb::handle codec, nb::handle pageno, nb::handle laparams) {
  CommonArgs a;
  a.codec = checked_codec(codec);
  a.pageno = extract_int<std::int32_t>(pageno, "pageno");
  a.laparams = laparams_to_core(laparams_from_arg(laparams, "laparams"));
  return a;
}

std::unique_ptr<PyWriter> writer_for(nb::handle outfp) {
  return std::make_unique<PyWriter>(nb::borrow<nb::object>(outfp));
}

// Finishes the document (`finish`), then flushes the target.
template <class Converter, class Finish>
void close_converter(PyConverter<Converter>& self, Finish&& finish) {
  BorrowGuard guard(self.busy);
  self.writer->start_call();
  finish(self.converter);
  (void)self.writer->flush();
  self.writer->raise_pending();
}

// _receive_layout and close, the same on every converter class.
template <class Converter>
void def_methods(nb::class_<PyConverter<Converter>>& cls) {
  // The page the Python LTPage keeps is rendered as the analysis made it;
  // nothing done to Python objects taken from the page reaches the output.
  cls.def(
      "_receive_layout",
      [](PyConverter<Converter>& self, nb::handle ltpage) {
        const std::shared_ptr<const LTPage> page = ltpage_core(ltpage);
        if (!page) raise_wrong_kind(ltpage, "LTPage", "ltpage");
        BorrowGuard guard(self.busy);
        self.writer->start_call();
        self.converter.receive_layout(*page);
        self.writer->raise_pending();
      },
      "ltpage"_a.none(), nb::sig("def _receive_layout(self, ltpage)"),
      "Render one page (an LTPage) onto outfp; returns None.");
  cls.def(
      "close",
      [](PyConverter<Converter>& self) {
        close_converter(self, [](Converter& c) {
          if constexpr (!std::is_same_v<Converter, TextConverter>) c.close();
        });
      },
      nb::sig("def close(self)"),
      "Write the end of the document and flush outfp; raises the first error its write() or\n"
      "flush() raised.");
}

// XMLConverter and HOCRConverter: the same arguments, `stripcontrol` last.
template <class Converter>
void register_stripcontrol_converter(nb::module_& m, const char* name, const char* doc) {
  auto cls = nb::class_<PyConverter<Converter>>(m, name, doc, nb::type_slots(writer_slots<PyConverter<Converter>>));
  cls.def(
      "__init__",
      [](PyConverter<Converter>* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle stripcontrol, nb::handle /*imagewriter*/) {
        CommonArgs a = common_args(codec, pageno, laparams);
        const bool strip = extract_bool(stripcontrol, "stripcontrol");
        auto writer = writer_for(outfp);
        Converter conv = Converter::with_options(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), strip);
        writer->raise_pending();  // the header's
        new (self) PyConverter<Converter>(std::move(writer), std::move(conv));
      },
      "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8", "pageno"_a.none() = 1,
      "laparams"_a.none() = nb::none(), "stripcontrol"_a.none() = false, "imagewriter"_a.none() = nb::none(),
      nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, "
              "imagewriter=None)"));
  def_methods(cls);
}

// --- TagExtractor ----------------------------------------------------------------

struct PyTagExtractor {
  std::unique_ptr<PyWriter> writer;
  TagExtractor inner;
  std::atomic<bool> busy{false};

  PyTagExtractor(std::unique_ptr<PyWriter> w, std::string codec)
      : writer(std::move(w)), inner(*writer, std::move(codec)) {}
};

// The tag of begin_tag and do_tag: the name of an object with a `name`
// attribute (bytes or str), else a str; anything else raises the str
// conversion's TypeError unchanged.
PSLiteral tag_from_py(nb::handle obj) {
  if (std::optional<std::string> name = psliteral_name(obj)) return PSLiteral{std::move(*name)};
  return PSLiteral{extract_str(obj, nullptr)};
}

// Interprets one page with the extractor as its device: the page as stored,
// or a copy turned to `rotate` (reduced into 0..359) when that differs. The
// page must be one of `doc`: its content refers to objects of its own
// document.
void process_page(PyTagExtractor& self, nb::handle doc_arg, nb::handle page_arg_obj, nb::handle rotate_arg,
                  nb::handle caching_arg) {
  PyPDFDocument& doc = document_arg(doc_arg, "doc");
  PyPDFPage& page = page_arg(page_arg_obj, "page");
  check_page_of(page, doc);
  const std::int64_t given = rotate_arg.is_none() ? page.rotate : extract_int<std::int64_t>(rotate_arg, "rotate");
  const bool caching = extract_bool(caching_arg, "caching");
  BorrowGuard guard(self.busy);
  self.writer->start_call();
  const std::int64_t rotation = normalize_rotation(given);
  std::optional<PDFPage> rotated;
  if (rotation != page.core->rotate) {
    rotated.emplace(*page.core);
    rotated->rotate = rotation;
  }
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFPageInterpreter<TagExtractor> interp(rsrcmgr, self.inner);
  interp.set_xobj_trace(engine::xobj_trace_from_environment());
  const Result<void> done = interp.process_page(rotated ? *rotated : *page.core, doc.inner.get());
  self.writer->raise_pending();
  if (!done) raise_core_error("Failed to process page", done.error());
}

// Runs one direct device call on the extractor.
template <class F>
void with_extractor(PyTagExtractor& self, F&& f) {
  BorrowGuard guard(self.busy);
  self.writer->start_call();
  f(self.inner);
  self.writer->raise_pending();
}

}  // namespace

// What every writing class says of its codec argument (see checked_codec).
#define QUARNEL_CODEC_DOC                                                                               \
  "codec (default 'utf-8') must name UTF-8: 'utf-8' or 'utf8' in any letter case, or ''\n"              \
  "to declare no encoding. The output is always UTF-8, so any other name (Python's 'utf_8'\n"           \
  "included) raises ValueError when the object is made, before anything is written.\n"

// What every converter's documentation says after its first line. help()
// does not list methods whose names start with an underscore, so the way to
// call _receive_layout is told here.
#define QUARNEL_CONVERTER_DOC(name)                                                                     \
  "\n\nUse:\n"                                                                                           \
  "    conv = " name "(None, outfp)\n"                                                                   \
  "    for page in extract_pages(data, laparams=LAParams()):\n"                                          \
  "        conv._receive_layout(page)\n"                                                                 \
  "    conv.close()\n\n"                                                                                 \
  "conv._receive_layout(ltpage) renders one page, an LTPage of extract_pages,\n"                         \
  "process_page or process_pages, onto outfp as the layout analysis made it (changes made\n"            \
  "to its Python objects are not seen) and returns None; anything else raises TypeError.\n"             \
  "conv.close() writes the end of the document (nothing for text), then calls\n"                         \
  "outfp.flush() when outfp has one, and returns None.\n\n"                                              \
  "outfp is any object whose write() takes bytes: a file opened in binary mode,\n"                       \
  "io.BytesIO, sys.stdout.buffer. The first exception its write() or flush() raises stops\n"            \
  "the writing and is raised from the call that wrote or flushed (the constructor, which\n"             \
  "writes the header of HTML, XML and hOCR, _receive_layout, close): a full disk, which a\n"            \
  "buffered file reports only when flushed, fails close(); a text stream's write() raises\n"            \
  "TypeError.\n\n" QUARNEL_CODEC_DOC                                                                    \
  "\nrsrcmgr and imagewriter are accepted and ignored: no image files are written\n"                     \
  "(extract_pages_with_images and ImageWriter write them)."

void register_converters(nb::module_& m) {
  auto text = nb::class_<PyTextConverter>(m, "TextConverter",
                                          "TextConverter for converting layout to text." QUARNEL_CONVERTER_DOC("TextConverter"),
                                          nb::type_slots(writer_slots<PyTextConverter>));
  text.def(
      "__init__",
      [](PyTextConverter* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle showpageno, nb::handle /*imagewriter*/) {
        CommonArgs a = common_args(codec, pageno, laparams);
        const bool show = extract_bool(showpageno, "showpageno");
        auto writer = writer_for(outfp);
        TextConverter conv(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), show);
        new (self) PyTextConverter(std::move(writer), std::move(conv));
      },
      "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8", "pageno"_a.none() = 1,
      "laparams"_a.none() = nb::none(), "showpageno"_a.none() = false, "imagewriter"_a.none() = nb::none(),
      nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, showpageno=False, "
              "imagewriter=None)"));
  def_methods(text);

  auto html = nb::class_<PyHTMLConverter>(m, "HTMLConverter",
                                          "HTMLConverter for converting layout to HTML." QUARNEL_CONVERTER_DOC("HTMLConverter"),
                                          nb::type_slots(writer_slots<PyHTMLConverter>));
  html.def(
      "__init__",
      [](PyHTMLConverter* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle scale_arg, nb::handle fontscale_arg, nb::handle layoutmode_arg,
         nb::handle showpageno_arg, nb::handle pagemargin_arg, nb::handle /*imagewriter*/, nb::handle debug_arg,
         nb::handle rect_colors, nb::handle text_colors) {
        CommonArgs a = common_args(codec, pageno, laparams);
        const double scale = extract_float(scale_arg, "scale");
        const double fontscale = extract_float(fontscale_arg, "fontscale");
        std::string layoutmode = extract_str(layoutmode_arg, "layoutmode");
        const bool showpageno = extract_bool(showpageno_arg, "showpageno");
        const auto pagemargin = extract_int<std::int32_t>(pagemargin_arg, "pagemargin");
        const auto debug = extract_int<std::int32_t>(debug_arg, "debug");
        auto writer = writer_for(outfp);
        // The header is written here, before the colour maps are converted:
        // a bad map raises with the header already in the file, and an
        // error from writing the header is raised first.
        HTMLConverter conv =
            (std::fabs(scale - 1.0) > DBL_EPSILON || std::fabs(fontscale - 1.0) > DBL_EPSILON)
                ? HTMLConverter::with_options(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), scale,
                                              fontscale)
                : HTMLConverter::with_debug(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), debug);
        writer->raise_pending();
        conv.set_layoutmode(std::move(layoutmode));
        conv.set_showpageno(showpageno);
        conv.set_pagemargin(pagemargin);
        conv.set_scale(scale);
        conv.set_fontscale(fontscale);
        if (!rect_colors.is_none()) {
          conv.set_rect_colors(extract_string_map(rect_colors, "rect_colors"));
        } else if (debug > 0) {
          conv.set_rect_colors(debug_rect_colors());
        }
        if (!text_colors.is_none()) {
          conv.set_text_colors(extract_string_map(text_colors, "text_colors"));
        } else if (debug > 0) {
          conv.set_text_colors(debug_text_colors());
        }
        new (self) PyHTMLConverter(std::move(writer), std::move(conv));
      },
      "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8", "pageno"_a.none() = 1,
      "laparams"_a.none() = nb::none(), "scale"_a.none() = 1.0, "fontscale"_a.none() = 1.0,
      "layoutmode"_a.none() = "normal", "showpageno"_a.none() = true, "pagemargin"_a.none() = 50,
      "imagewriter"_a.none() = nb::none(), "debug"_a.none() = 0, "rect_colors"_a.none() = nb::none(),
      "text_colors"_a.none() = nb::none(),
      nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, scale=1.0, "
              "fontscale=1.0, layoutmode='normal', showpageno=True, pagemargin=50, imagewriter=None, debug=0, "
              "rect_colors=None, text_colors=None)"));
  def_methods(html);

  register_stripcontrol_converter<XMLConverter>(m, "XMLConverter",
                                                "XMLConverter for converting layout to XML." QUARNEL_CONVERTER_DOC("XMLConverter"));
  register_stripcontrol_converter<HOCRConverter>(
      m, "HOCRConverter",
      "HOCRConverter for converting layout to hOCR." QUARNEL_CONVERTER_DOC("HOCRConverter")
      "\n\nThe words are the PDF's own text; no optical character recognition is done, so\n"
      "text that is only in images (a scanned page) is not there.");

  nb::class_<PyTagExtractor>(
      m, "TagExtractor",
      "TagExtractor for extracting marked content tags.\n\n"
      "Call _process_page(doc, page, rotate=None, caching=True) for pages of doc (it returns\n"
      "None; rotate, in degrees, replaces the page's own rotation), then close(), which\n"
      "calls outfp.flush() when outfp has one. Each page is written as a\n"
      "<page> element holding its marked-content tags as elements and, between them, the\n"
      "bytes of the strings the page shows, as they stand in the content stream: only bytes\n"
      "0x20 to 0x7E (printable ASCII) are kept, nothing is decoded through the font, so text\n"
      "in other encodings or in CID fonts is lost or garbled. outfp must take bytes, and the\n"
      "first exception its write() or flush() raises is raised from the call that wrote or\n"
      "flushed, as for the converters.\n\n" QUARNEL_CODEC_DOC
      "\nrsrcmgr is accepted and ignored.",
                             nb::type_slots(writer_slots<PyTagExtractor>))
      .def(
          "__init__",
          [](PyTagExtractor* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec) {
            std::string c = checked_codec(codec);
            new (self) PyTagExtractor(writer_for(outfp), std::move(c));
          },
          "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8",
          nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8')"))
      .def("_process_page", &process_page, "doc"_a.none(), "page"_a.none(), "rotate"_a.none() = nb::none(),
           "caching"_a.none() = true, nb::sig("def _process_page(self, doc, page, rotate=None, caching=True)"))
      .def(
          "write",
          [](PyTagExtractor& self, nb::handle value) {
            const std::string t = extract_str(value, "text");
            with_extractor(self, [&](TagExtractor& ex) { ex.write(t); });
          },
          "text"_a.none(), nb::sig("def write(self, text)"))
      .def(
          "begin_tag",
          [](PyTagExtractor& self, nb::handle tag, nb::handle /*props*/) {
            const PSLiteral t = tag_from_py(tag);
            with_extractor(self, [&](TagExtractor& ex) { ex.begin_tag(t, nullptr); });
          },
          "tag"_a.none(), "_props"_a.none(), nb::sig("def begin_tag(self, tag, _props)"))
      .def(
          "do_tag",
          [](PyTagExtractor& self, nb::handle tag, nb::handle /*props*/) {
            const PSLiteral t = tag_from_py(tag);
            with_extractor(self, [&](TagExtractor& ex) { ex.do_tag(t, nullptr); });
          },
          "tag"_a.none(), "_props"_a.none(), nb::sig("def do_tag(self, tag, _props)"))
      .def(
          "end_tag", [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.end_tag(); }); },
          nb::sig("def end_tag(self)"))
      .def(
          "pageno",
          [](PyTagExtractor& self) {
            BorrowGuard guard(self.busy);
            return self.inner.pageno();
          },
          nb::sig("def pageno(self)"))
      .def(
          "increment_pageno",
          [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.increment_pageno(); }); },
          nb::sig("def increment_pageno(self)"))
      .def(
          "close", [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.flush(); }); },
          nb::sig("def close(self)"));
}

#undef QUARNEL_CONVERTER_DOC
#undef QUARNEL_CODEC_DOC

}  // namespace quarnel::py
