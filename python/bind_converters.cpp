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
#include "doc_texts.hpp"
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
  // Must stay declared before `converter`: members are destroyed in reverse order, so the writer
  // is still there while the converter that points at it goes away.
  std::unique_ptr<PyWriter> writer;
  Converter converter;
  // Claimed by BorrowGuard for the length of a method. The interpreter lock alone does not keep a
  // second call out, because the target's `write` is Python code and may call back on the same
  // thread.
  std::atomic<bool> busy{false};

  // Moving the unique_ptr changes the owner and not the address of the PyWriter, so the pointer
  // inside the moved converter still holds.
  PyConverter(std::unique_ptr<PyWriter> w, Converter c) : writer(std::move(w)), converter(std::move(c)) {}
};

using PyTextConverter = PyConverter<TextConverter>;
using PyHTMLConverter = PyConverter<HTMLConverter>;

// Cycle collection through the writer's target, for any record with a
// `writer` member.
template <class Record>
int writer_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to its type, and the collector has to be told of
  // it, or a cycle through the type could not be freed.
  Py_VISIT(Py_TYPE(self));
  // The collector can run while __init__ is still converting its arguments. The record is then raw
  // storage without a writer, and nothing in it may be read.
  if (!nb::inst_ready(self)) return 0;
  // The target is the one Python object the record keeps alive. Reporting it lets the collector
  // find cycles such as a target object that stores the converter writing to it.
  Py_VISIT(nb::inst_ptr<Record>(self)->writer->outfp().ptr());
  return 0;
}

// Breaks a cycle that the traversal found by dropping the reference to the target.
template <class Record>
int writer_clear(PyObject* self) {
  // `release` is called on the PyWriter, through the arrow, and not on the unique_ptr: the writer
  // lets its target go but stays allocated, so the converter's pointer to it does not dangle. The
  // ready test matters here for the same reason as in the traversal.
  if (nb::inst_ready(self)) nb::inst_ptr<Record>(self)->writer->release();
  return 0;
}

// One array per record type, since the functions cast the instance to that type. The zero entry
// ends the table.
template <class Record>
PyType_Slot writer_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(writer_traverse<Record>)},
                              {Py_tp_clear, reinterpret_cast<void*>(writer_clear<Record>)},
                              {0, nullptr}};

// The arguments every converter shares, converted in declaration order.
struct CommonArgs {
  // In the caller's own spelling, already accepted by checked_codec.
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
  // Anything but a str raises here, before the name is compared.
  std::string name = extract_str(codec, "codec");
  // Only this copy is folded. The name is returned as given, so 'UTF-8' reaches the header in
  // capitals.
  std::string folded = name;
  // Plain ASCII arithmetic, so the result does not depend on the C locale: 'U' is 85, and 85 - 65
  // + 97 = 117 is 'u'. Other bytes, including those of non-ASCII characters, stay as they are.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The match is exact after folding: 'Utf8' passes, while ' utf-8' with a leading blank does not.
  if (folded.empty() || folded == "utf-8" || folded == "utf8") return name;
  // The repr puts quotes around the name and escapes control characters, so blanks and invisible
  // characters can be seen in the message.
  const nb::str shown = nb::repr(codec);
  raise_value_error(fmt::format("codec {} is not accepted: the output is always UTF-8, so codec must be 'utf-8' or "
                                "'utf8' (in any case), or '' to declare no encoding",
                                shown.c_str()));
}

// Runs before a writer exists, so an error in any of the three arguments leaves the target
// untouched. The codec is checked first and laparams last, which settles which error is raised
// when several are bad.
CommonArgs common_args(nb::handle codec, nb::handle pageno, nb::handle laparams) {
  CommonArgs a;
  a.codec = checked_codec(codec);
  a.pageno = extract_int<std::int32_t>(pageno, "pageno");
  // Done in two steps: the Python argument is first checked and turned into the binding's own
  // form, then into the core's optional parameters.
  a.laparams = laparams_to_core(laparams_from_arg(laparams, "laparams"));
  return a;
}

// The handle is only borrowed from the call's arguments. Taking a reference of its own keeps the
// target alive for as long as the writer needs it, even if the caller drops its last one.
std::unique_ptr<PyWriter> writer_for(nb::handle outfp) {
  return std::make_unique<PyWriter>(nb::borrow<nb::object>(outfp));
}

// Finishes the document (`finish`), then flushes the target.
template <class Converter, class Finish>
void close_converter(PyConverter<Converter>& self, Finish&& finish) {
  // Claimed before `start_call`, so a call that re-enters from the target's `write` is refused
  // before it can reset the error state of the call under way.
  BorrowGuard guard(self.busy);
  // Clears what an earlier call left behind. Without it, a write error already raised once would
  // keep this call from writing.
  self.writer->start_call();
  finish(self.converter);
  (void)self.writer->flush();
  // The result of the flush is dropped above because the writer keeps the exception as well. It is
  // raised here, and when a write of `finish` had failed first, it is that earlier error that
  // comes out.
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
        // The shared pointer keeps the core page alive for the whole call, even if the target's
        // `write` runs code that drops the last Python reference to the page.
        const std::shared_ptr<const LTPage> page = ltpage_core(ltpage);
        // An empty pointer means the object is no LTPage. This is settled before the guard and the
        // writer are touched, so a wrong argument has no effect on the converter.
        if (!page) raise_wrong_kind(ltpage, "LTPage", "ltpage");
        BorrowGuard guard(self.busy);
        self.writer->start_call();
        // A Python exception from `write` does not unwind through the core. The writer holds it,
        // the converter runs to its normal end, and the next line raises it.
        self.converter.receive_layout(*page);
        self.writer->raise_pending();
      },
      "ltpage"_a.none(), nb::sig("def _receive_layout(self, ltpage)"),
      "Render one page (an LTPage) onto outfp; returns None.\n\n"
      "Args:\n"
      "    ltpage (LTPage): a page of extract_pages, process_page or process_pages, rendered\n"
      "        as the layout analysis made it (changes made to its Python objects are not\n"
      "        seen).\n\n"
      "Raises:\n"
      "    TypeError: ltpage not an LTPage.\n"
      "    Exception: whatever outfp.write() raises; the rest of the page is not written.\n");
  cls.def(
      "close",
      [](PyConverter<Converter>& self) {
        close_converter(self, [](Converter& c) {
          // TextConverter is left out at compile time, so it needs no `close` of its own. For
          // text, closing comes down to the flush and the raising of errors in close_converter.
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
  // The type slots are chosen per record type, which makes instances of the class take part in
  // cycle collection through their target.
  auto cls = nb::class_<PyConverter<Converter>>(m, name, doc, nb::type_slots(writer_slots<PyConverter<Converter>>));
  cls.def(
      "__init__",
      [](PyConverter<Converter>* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle stripcontrol, nb::handle /*imagewriter*/) {
        // All arguments, `stripcontrol` included, are converted before the writer is made, because
        // making the converter already writes its header.
        CommonArgs a = common_args(codec, pageno, laparams);
        const bool strip = extract_bool(stripcontrol, "stripcontrol");
        auto writer = writer_for(outfp);
        // The converter is bound to `*writer` while the writer is still a local. The pointer stays
        // good because ownership moves later without moving the PyWriter itself.
        Converter conv = Converter::with_options(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), strip);
        // Raising has to come before the record is built: the instance is then still raw storage,
        // and the two locals clean up after themselves, the converter ahead of the writer it
        // points at.
        writer->raise_pending();  // the header's
        // The last step, with nothing left that can refuse the arguments. From here on the
        // instance counts as ready, and the collector's functions may read its writer.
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
  // The order of the members is needed for construction too: `inner` is initialized from
  // `*writer`, and members are initialized in the order they are declared.
  std::unique_ptr<PyWriter> writer;
  TagExtractor inner;
  std::atomic<bool> busy{false};

  // The initializer of `inner` goes through the member and not through `w`, which has been moved
  // from by then and is null.
  PyTagExtractor(std::unique_ptr<PyWriter> w, std::string codec)
      : writer(std::move(w)), inner(*writer, std::move(codec)) {}
};

// The tag of begin_tag and do_tag: the name of an object with a `name`
// attribute (bytes or str), else a str; anything else raises the str
// conversion's TypeError unchanged.
PSLiteral tag_from_py(nb::handle obj) {
  // The name is tried first. A str has no `name` attribute and so reaches the second line, while
  // an object with a usable name is accepted without being a PSLiteral.
  if (std::optional<std::string> name = psliteral_name(obj)) return PSLiteral{std::move(*name)};
  return PSLiteral{extract_str(obj, nullptr)};
}

// Interprets one page with the extractor as its device: the page as stored,
// or a copy turned to `rotate` (reduced into 0..359) when that differs. The
// page must be one of `doc`: its content refers to objects of its own
// document.
void process_page(PyTagExtractor& self, nb::handle doc_arg, nb::handle page_arg_obj, nb::handle rotate_arg,
                  nb::handle caching_arg) {
  // The arguments, and that the page belongs to the document, are checked before the guard is
  // taken and the writer started. A refused call therefore writes nothing and does not advance the
  // page count.
  PyPDFDocument& doc = document_arg(doc_arg, "doc");
  PyPDFPage& page = page_arg(page_arg_obj, "page");
  check_page_of(page, doc);
  // None takes the rotation held by the Python-side page record, a field separate from the core
  // page's own `rotate`, with which it is compared below.
  const std::int64_t given = rotate_arg.is_none() ? page.rotate : extract_int<std::int64_t>(rotate_arg, "rotate");
  const bool caching = extract_bool(caching_arg, "caching");
  BorrowGuard guard(self.busy);
  self.writer->start_call();
  // Reduced before the comparison, so 450 counts as 90 and -90 as 270. Asking for 450 on a page
  // stored with 90 then needs no copy.
  const std::int64_t rotation = normalize_rotation(given);
  // Filled only when the rotation differs, which spares the copy in the usual case. It lives to
  // the end of the function because the interpreter reads the page from it.
  std::optional<PDFPage> rotated;
  if (rotation != page.core->rotate) {
    // The core page is shared with the Python page object, so the rotation is changed on a copy.
    // Writing it into the original would alter later uses of that page.
    rotated.emplace(*page.core);
    rotated->rotate = rotation;
  }
  // Made anew for each call, so cached fonts last for this page only. It is declared before the
  // interpreter that uses it and is therefore destroyed after it.
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  // The interpreter is new for each page but the device is not: the page count and the tags still
  // open are in `inner` and carry over to the next call.
  PDFPageInterpreter<TagExtractor> interp(rsrcmgr, self.inner);
  interp.set_xobj_trace(engine::xobj_trace_from_environment());
  // The document goes along with the page because the page's content refers to objects that have
  // to be looked up there.
  const Result<void> done = interp.process_page(rotated ? *rotated : *page.core, doc.inner.get());
  // Comes before the test of `done`: when a write failed and the page could not be read either,
  // the caller gets the target's own exception.
  self.writer->raise_pending();
  // What the page wrote before the failure is already with the target and is not taken back.
  if (!done) raise_core_error("Failed to process page", done.error());
}

// Runs one direct device call on the extractor.
template <class F>
void with_extractor(PyTagExtractor& self, F&& f) {
  // Callers convert their Python arguments before coming here. A conversion may run Python code,
  // and if that code used this same object while it was claimed, it would be refused.
  BorrowGuard guard(self.busy);
  self.writer->start_call();
  // `f` gets the core object alone and runs at once, so the callers' lambdas may capture their
  // locals by reference.
  f(self.inner);
  // Raised after `f` has finished, so the extractor's own state, such as its open tags, is already
  // updated when the caller sees a write error.
  self.writer->raise_pending();
}

}  // namespace

// What every converter's documentation says after its arguments. help()
// does not list methods whose names start with an underscore, so the way to
// call _receive_layout is told here.
#define QUARNEL_CONVERTER_USE_DOC(name)                                                                 \
  "\nUse:\n"                                                                                             \
  "    conv = " name "(None, outfp)\n"                                                                   \
  "    for page in extract_pages(data, laparams=LAParams()):\n"                                          \
  "        conv._receive_layout(page)\n"                                                                 \
  "    conv.close()\n\n"                                                                                 \
  "conv._receive_layout(ltpage) renders one page, an LTPage of extract_pages,\n"                         \
  "process_page or process_pages, onto outfp as the layout analysis made it (changes made\n"            \
  "to its Python objects are not seen) and returns None; anything else raises TypeError.\n"             \
  "conv.close() writes the end of the document (nothing for text), then calls\n"                         \
  "outfp.flush() when outfp has one, and returns None.\n\n" QUARNEL_OUTPUT_DOC

// How every writing class treats its target.
#define QUARNEL_OUTPUT_DOC                                                                              \
  "Output: outfp is any object whose write() takes bytes: a file opened in binary mode,\n"              \
  "io.BytesIO, sys.stdout.buffer. The first exception its write() or flush() raises stops\n"            \
  "the writing and is raised from the call that wrote or flushed (the constructor, which\n"             \
  "writes the header of HTML, XML and hOCR, _receive_layout, close): a full disk, which a\n"            \
  "buffered file reports only when flushed, fails close(); a text stream's write() raises\n"            \
  "TypeError."

void register_converters(nb::module_& m) {
  // The class is not final, but the core works on the converter inside the record. A method
  // overridden in a Python subclass is used only when Python code calls it.
  auto text = nb::class_<PyTextConverter>(
      m, "TextConverter",
      "TextConverter for converting layout to text.\n\n"
      "Writes each page's text: the text of its items in their order (a text box's\n"
      "lines, then an empty line), shapes and images writing nothing, and a form feed\n"
      "(\"\\f\") after each page.\n\n"
      "Args:\n" QUARNEL_DOC_RSRCMGR QUARNEL_DOC_OUTFP
      QUARNEL_DOC_CODEC("kept, written nowhere (plain text has no header).")
      "    pageno (int, default 1): kept, not used: nothing is numbered from it\n"
      "        (showpageno writes each page's own pageid). A signed 32-bit integer.\n"
      QUARNEL_DOC_CONVERTER_LAPARAMS
      "    showpageno (bool, default False): write a line \"Page <pageid>\" before each\n"
      "        page's text (pageid: the page's 1-based number in its document).\n"
      QUARNEL_DOC_IMAGEWRITER "\n" QUARNEL_DOC_RAISES_CONVERTER("")
      QUARNEL_CONVERTER_USE_DOC("TextConverter"),
      nb::type_slots(writer_slots<PyTextConverter>));
  text.def(
      "__init__",
      [](PyTextConverter* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle showpageno, nb::handle /*imagewriter*/) {
        // The shared arguments come first and `showpageno` after them, all before the writer is
        // made. The two unnamed handles, rsrcmgr and imagewriter, are accepted and not looked at.
        CommonArgs a = common_args(codec, pageno, laparams);
        const bool show = extract_bool(showpageno, "showpageno");
        auto writer = writer_for(outfp);
        // Plain text has no header, so making this converter writes nothing. That is why no
        // pending error is raised here, in contrast to the HTML, XML and hOCR constructors.
        TextConverter conv(*writer, std::move(a.codec), a.pageno, std::move(a.laparams), show);
        new (self) PyTextConverter(std::move(writer), std::move(conv));
      },
      "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8", "pageno"_a.none() = 1,
      "laparams"_a.none() = nb::none(), "showpageno"_a.none() = false, "imagewriter"_a.none() = nb::none(),
      nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, showpageno=False, "
              "imagewriter=None)"));
  def_methods(text);

  auto html = nb::class_<PyHTMLConverter>(
      m, "HTMLConverter",
      "HTMLConverter for converting layout to HTML.\n\n"
      "Writes one HTML document in which every object is placed absolutely, in pixels, on one\n"
      "long strip: the pages follow each other from top to bottom. Frames are 1-pixel borders\n"
      "in the colours of rect_colors; text boxes carry their number (their place in reading\n"
      "order, from 1) at their top-left corner when text_colors has a colour for it.\n\n"
      "Args:\n" QUARNEL_DOC_RSRCMGR QUARNEL_DOC_OUTFP
      QUARNEL_DOC_CODEC("the charset the header's <meta> line declares.")
      "    pageno (int, default 1): the number the converter's page count starts from; it adds\n"
      "        one per page, and close() writes links to pages 1 to the count less one (at most\n"
      "        1,000,000), to the anchors showpageno puts on the pages, named by their pageid.\n"
      "        With 1, and the pages of a document from its first, each link finds its page;\n"
      "        another value gives more or fewer links than pages. A signed 32-bit integer.\n"
      QUARNEL_DOC_CONVERTER_LAPARAMS
      "    scale (float, default 1.0): pixels per PDF point, for every position and size.\n"
      "    fontscale (float, default 1.0): a further factor for font sizes only (the size in\n"
      "        pixels is size x scale x fontscale).\n"
      "    layoutmode (str, default 'normal'): 'exact': text boxes get only their frame and\n"
      "        number, not their text, and the characters outside text boxes (all of them on a\n"
      "        page made without layout analysis, as process_page(doc, page) makes it) are\n"
      "        placed one by one at their position, in text_colors['char'] (framed when\n"
      "        rect_colors has 'char'). Any other string, with no error: each text box is one\n"
      "        positioned block holding its whole text, and characters outside text boxes are\n"
      "        spans with their font and size, one after the other.\n"
      "    showpageno (bool, default True): a label \"Page <pageid>\" at the top of each page,\n"
      "        with an anchor named by the pageid (the page's 1-based number in its document).\n"
      "    pagemargin (int, default 50): the gap, in points (x scale in pixels), left below each\n"
      "        page before the next one. The first page starts 50 points down whatever the\n"
      "        value. A signed 32-bit integer.\n"
      QUARNEL_DOC_IMAGEWRITER
      "    debug (int, default 0): greater than 0: the debug colours for each of rect_colors\n"
      "        and text_colors that is not given, which frame text lines (magenta), text boxes\n"
      "        (cyan) and text groups (red) and write box numbers (blue); nothing else changes.\n"
      "        0 or less: the default colours. A signed 32-bit integer.\n"
      "    rect_colors (dict of str to str, or None; default None): the colour (any CSS colour)\n"
      "        of the frame drawn around each object of a kind: 'page', 'curve', 'textline',\n"
      "        'textbox', 'textgroup', and 'char' in exact mode. A kind without an entry gets no\n"
      "        frame; other keys are ignored. It replaces the whole table: {} draws no frames.\n"
      "        None: {'curve': 'black', 'page': 'gray'}, with debug > 0 also 'textline':\n"
      "        'magenta', 'textbox': 'cyan', 'textgroup': 'red'.\n"
      "    text_colors (dict of str to str, or None; default None): the colour of the text of a\n"
      "        kind: 'char' (the characters of exact mode) and 'textbox' (the box numbers). A\n"
      "        kind without an entry is not written at all. None: {'char': 'black'}, with\n"
      "        debug > 0 also 'textbox': 'blue'.\n\n"
      QUARNEL_DOC_RAISES_CONVERTER("; rect_colors or text_colors not a dict of str to str, raised\n"
                                   "        after the header is written")
      QUARNEL_DOC_RAISES_HEADER QUARNEL_CONVERTER_USE_DOC("HTMLConverter"),
      nb::type_slots(writer_slots<PyHTMLConverter>));
  html.def(
      "__init__",
      [](PyHTMLConverter* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec, nb::handle pageno,
         nb::handle laparams, nb::handle scale_arg, nb::handle fontscale_arg, nb::handle layoutmode_arg,
         nb::handle showpageno_arg, nb::handle pagemargin_arg, nb::handle /*imagewriter*/, nb::handle debug_arg,
         nb::handle rect_colors, nb::handle text_colors) {
        // All arguments but the two colour maps are converted before the writer exists, so a bad
        // scale or margin leaves the target without a header. They are taken in declaration order,
        // and the first bad one decides the error.
        CommonArgs a = common_args(codec, pageno, laparams);
        const double scale = extract_float(scale_arg, "scale");
        const double fontscale = extract_float(fontscale_arg, "fontscale");
        std::string layoutmode = extract_str(layoutmode_arg, "layoutmode");
        const bool showpageno = extract_bool(showpageno_arg, "showpageno");
        const auto pagemargin = extract_int<std::int32_t>(pagemargin_arg, "pagemargin");
        const auto debug = extract_int<std::int32_t>(debug_arg, "debug");
        // The converter made from this writer comes from one of two factories: with_options when
        // scale or fontscale is not 1.0, else with_debug. The first is not given `debug` and the
        // second is not given the scales, so the setters further down supply whatever was left
        // out.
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
        // This and the following settings apply to the pages. They can be set after the header has
        // gone out because none of them is passed to the factory that writes it, apart from the
        // scales.
        conv.set_layoutmode(std::move(layoutmode));
        conv.set_showpageno(showpageno);
        conv.set_pagemargin(pagemargin);
        // Set on both paths: a value that differs from 1.0 by no more than DBL_EPSILON goes
        // through with_debug, which does not see it. After this line the converter holds exactly
        // the number given.
        conv.set_scale(scale);
        conv.set_fontscale(fontscale);
        // The test is for None and not for an empty dict: {} goes into the first branch and
        // replaces the table with an empty one, so no frames are drawn.
        if (!rect_colors.is_none()) {
          // A failure here leaves the instance unbuilt. The local converter and writer are
          // destroyed, and the header stays in the target.
          conv.set_rect_colors(extract_string_map(rect_colors, "rect_colors"));
        } else if (debug > 0) {
          // Needed for scaled output: with scale 2.0 and debug 1 the converter was made by
          // with_options, which knows nothing of `debug`.
          conv.set_rect_colors(debug_rect_colors());
        }
        // Decided apart from rect_colors. With debug 1 and only rect_colors given, the frames use
        // the caller's table and the text still gets the debug colours.
        if (!text_colors.is_none()) {
          conv.set_text_colors(extract_string_map(text_colors, "text_colors"));
        } else if (debug > 0) {
          conv.set_text_colors(debug_text_colors());
        }
        // The converter is moved into the record only now, fully configured, so no method can run
        // on a partly configured one.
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

  // Both classes come from one template and differ only in the core converter and the
  // documentation, so a change to the constructor or the methods there affects XML and hOCR alike.
  register_stripcontrol_converter<XMLConverter>(
      m, "XMLConverter",
      "XMLConverter for converting layout to XML.\n\n"
      "Writes one XML document, <pages>: for each page a <page> element holding its text\n"
      "boxes, their lines and, for each character, a <text> element with its font, box and\n"
      "size; its figures, images and shapes; and the groups of its reading order in a\n"
      "<layout> element. close() writes </pages>.\n\n"
      "Args:\n" QUARNEL_DOC_RSRCMGR QUARNEL_DOC_OUTFP
      QUARNEL_DOC_CODEC("the encoding the <?xml ...?> declaration names.")
      "    pageno (int, default 1): kept, not written: each <page> element's id is its page's\n"
      "        own pageid (the page's 1-based number in its document). A signed 32-bit integer.\n"
      QUARNEL_DOC_CONVERTER_LAPARAMS QUARNEL_DOC_STRIPCONTROL
      "from the text of every <text> element. False writes them as they are, and\n"
      "        XML allows none of them: an XML parser refuses a document that holds one.\n"
      QUARNEL_DOC_IMAGEWRITER "\n" QUARNEL_DOC_RAISES_CONVERTER("") QUARNEL_DOC_RAISES_HEADER
      QUARNEL_CONVERTER_USE_DOC("XMLConverter"));
  register_stripcontrol_converter<HOCRConverter>(
      m, "HOCRConverter",
      "HOCRConverter for converting layout to hOCR.\n\n"
      "Writes one hOCR (XHTML) document: each page a div of class ocr_page, each text box an\n"
      "ocr_block, each line an ocr_line and each word an ocrx_word span, each with its box in\n"
      "page coordinates measured down from the top of the page. The words are the PDF's own\n"
      "text; no optical character recognition is done, so text that is only in images (a\n"
      "scanned page) is not there.\n\n"
      "Args:\n" QUARNEL_DOC_RSRCMGR QUARNEL_DOC_OUTFP
      QUARNEL_DOC_CODEC("the charset attribute of <html> (the <meta> line always\n"
                        "        says utf-8).")
      "    pageno (int, default 1): kept, not written: each ocr_page's id is its page's own\n"
      "        pageid (the page's 1-based number in its document). A signed 32-bit integer.\n"
      QUARNEL_DOC_CONVERTER_LAPARAMS QUARNEL_DOC_STRIPCONTROL
      "from the text written between the words (the spaces and line breaks of\n"
      "        the analysis, blank characters); the words are written as they are, control\n"
      "        characters included.\n"
      QUARNEL_DOC_IMAGEWRITER "\n" QUARNEL_DOC_RAISES_CONVERTER("") QUARNEL_DOC_RAISES_HEADER
      QUARNEL_CONVERTER_USE_DOC("HOCRConverter"));

  // Subclassing is possible, but _process_page hands the inner extractor to the interpreter. A
  // begin_tag or do_tag overridden in Python is therefore not called for the tags of a page.
  nb::class_<PyTagExtractor>(
      m, "TagExtractor",
      "TagExtractor for extracting marked content tags.\n\n"
      "Writes, for each page given to _process_page, a <page id=\"N\" bbox=\"...\" rotate=\"...\">\n"
      "element (N counts the pages this object has processed, from 0: see pageno()) holding the\n"
      "page's marked-content tags as elements, their properties as attributes, and between them\n"
      "the bytes of the strings the page shows, as they stand in the content stream: only bytes\n"
      "0x20 to 0x7E (printable ASCII) are kept, nothing is decoded through the font, so text\n"
      "in other encodings or in CID fonts is lost or garbled. Tags left open at the end of a\n"
      "page stay open for the next one.\n\n"
      "Args:\n"
      "    rsrcmgr (any): accepted and ignored (each _process_page call makes its own).\n"
      QUARNEL_DOC_OUTFP QUARNEL_DOC_CODEC("kept, written nowhere (the output has no header).") "\n"
      "Raises:\n"
      "    TypeError: codec not a str.\n"
      "    ValueError: a codec that does not name UTF-8.\n\n"
      "Use: _process_page(doc, page, rotate=None, caching=True) for pages of doc, then close(),\n"
      "which writes nothing and calls outfp.flush() when outfp has one.\n"
      "_process_page interprets page (a PDFPage of doc, a PDFDocument) with this object as its\n"
      "device and returns None. rotate (int or None, default None): degrees that replace the\n"
      "page's own rotation (taken modulo 360; the page object is not changed); None keeps it.\n"
      "A rotation that is not a multiple of 90 reads the page unrotated (its <page> element\n"
      "says rotate=\"0\").\n"
      "caching (bool, default True): keep the fonts the page reads for their later uses on\n"
      "the page. It raises TypeError for an argument of the wrong kind, ValueError for a page\n"
      "of another document, and ValueError \"Failed to process page: <reason>\" (or\n"
      "pdfminer.pdfexceptions.PDFNotImplementedError) for a page that cannot be read; what was\n"
      "written before the error stays written.\n\n"
      "Output: outfp must take bytes, and the first exception its write() or flush() raises is\n"
      "raised from the call that wrote or flushed, as for the converters.",
                             nb::type_slots(writer_slots<PyTagExtractor>))
      .def(
          "__init__",
          [](PyTagExtractor* self, nb::handle /*rsrcmgr*/, nb::handle outfp, nb::handle codec) {
            // Checked before the writer is made, which keeps the order of errors the same as in
            // the converters.
            std::string c = checked_codec(codec);
            // The constructor writes nothing, as this output has no header, so there is no pending
            // error to raise.
            new (self) PyTagExtractor(writer_for(outfp), std::move(c));
          },
          "rsrcmgr"_a.none(), "outfp"_a.none(), "codec"_a.none() = "utf-8",
          nb::sig("def __init__(self, rsrcmgr, outfp, codec='utf-8')"))
      .def("_process_page", &process_page, "doc"_a.none(), "page"_a.none(), "rotate"_a.none() = nb::none(),
           "caching"_a.none() = true, nb::sig("def _process_page(self, doc, page, rotate=None, caching=True)"),
           "Interpret one page with this object as its device, writing its <page> element.\n\n"
           "Args:\n"
           "    doc (PDFDocument): the document the page belongs to.\n"
           "    page (PDFPage): the page, taken from doc (doc.get_page(i), doc.get_pages()).\n"
           "    rotate (int or None, default None): degrees that replace the page's own rotation\n"
           "        (taken modulo 360; the page object is not changed); None keeps the page's.\n"
           "        A rotation that is not a multiple of 90 (the page's own /Rotate 45 included)\n"
           "        reads the page unrotated, and the <page> element says rotate=\"0\".\n"
           "    caching (bool, default True): keep the fonts the page reads for their later uses\n"
           "        on the page.\n\n"
           "Returns:\n    None.\n\n"
           "Raises:\n"
           "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\").\n"
           "    ValueError: a page of another document, or a page that cannot be read (\"Failed to\n"
           "        process page: <reason>\"); what was written before the error stays written.\n"
           "    pdfminer.pdfexceptions.PDFNotImplementedError: a page that needs what is not\n"
           "        implemented.\n"
           "    Exception: whatever outfp.write() raises.\n")
      .def(
          "write",
          [](PyTagExtractor& self, nb::handle value) {
            // The str is copied into a C++ string before the object is claimed. The error names
            // the argument `text`, as the Python signature does.
            const std::string t = extract_str(value, "text");
            with_extractor(self, [&](TagExtractor& ex) { ex.write(t); });
          },
          "text"_a.none(), nb::sig("def write(self, text)"),
          "Write text (a str) to outfp as UTF-8, as it is: nothing is escaped. Returns None.\n\n"
          "Args:\n"
          "    text (str): the text, written between the elements as it is.\n\n"
          "Raises:\n"
          "    TypeError: text not a str.\n"
          "    Exception: whatever outfp.write() raises.\n")
      .def(
          "begin_tag",
          [](PyTagExtractor& self, nb::handle tag, nb::handle /*props*/) {
            // Reading the tag may run the Python code of a `name` property, so it is done before
            // the claim. The null pointer passed on below stands for no properties, which is why
            // the element has no attributes.
            const PSLiteral t = tag_from_py(tag);
            with_extractor(self, [&](TagExtractor& ex) { ex.begin_tag(t, nullptr); });
          },
          "tag"_a.none(), "_props"_a.none(), nb::sig("def begin_tag(self, tag, _props)"),
          "Open the element of tag and keep it open until end_tag(). Returns None.\n\n"
          "Args:\n"
          "    tag (PSLiteral or str): the tag: a PSLiteral or PSKeyword, any object whose name\n"
          "        attribute is bytes or str, or a str (anything else: TypeError). Written\n"
          "        escaped.\n"
          "    _props (any): accepted and ignored: the element is written without attributes.\n")
      .def(
          "do_tag",
          [](PyTagExtractor& self, nb::handle tag, nb::handle /*props*/) {
            // Converted as in begin_tag, outside the claim.
            const PSLiteral t = tag_from_py(tag);
            // Nothing is put on the list of open tags. After begin_tag('P') and do_tag('Q'), one
            // end_tag() closes P.
            with_extractor(self, [&](TagExtractor& ex) { ex.do_tag(t, nullptr); });
          },
          "tag"_a.none(), "_props"_a.none(), nb::sig("def do_tag(self, tag, _props)"),
          "Write the opening element of tag, as begin_tag() does, without keeping it open: no\n"
          "closing element is written for it. Returns None.\n\n"
          "Args:\n"
          "    tag (PSLiteral or str): the tag, as for begin_tag().\n"
          "    _props (any): accepted and ignored.\n")
      .def(
          "end_tag", [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.end_tag(); }); },
          nb::sig("def end_tag(self)"),
          "Close the element of the tag opened last and still open; nothing when none is.\n"
          "Returns None.")
      .def(
          "pageno",
          [](PyTagExtractor& self) {
            // Claimed even though it only reads, so a call from inside the target's `write` is
            // refused instead of seeing the count in the middle of a page. There is no start_call
            // because nothing is written.
            BorrowGuard guard(self.busy);
            return self.inner.pageno();
          },
          nb::sig("def pageno(self)"),
          "The id the next page gets: the pages processed so far plus the increment_pageno()\n"
          "calls, from 0.")
      .def(
          "increment_pageno",
          [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.increment_pageno(); }); },
          nb::sig("def increment_pageno(self)"),
          "Add one to pageno() without processing a page. Returns None.")
      .def(
          "close", [](PyTagExtractor& self) { with_extractor(self, [](TagExtractor& ex) { ex.flush(); }); },
          nb::sig("def close(self)"),
          "Call outfp.flush() when outfp has one; nothing is written. Returns None.");
}

#undef QUARNEL_CONVERTER_USE_DOC
#undef QUARNEL_OUTPUT_DOC

}  // namespace quarnel::py
