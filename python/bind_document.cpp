// The PDFDocument, PDFStream and PDFPage classes. Every method runs with
// the interpreter lock held; core errors become ValueErrors with the
// operation's own text ("Failed to resolve object: {}", ...).
#include <Python.h>

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "bindings.hpp"
#include "convert.hpp"
#include "doc_texts.hpp"
#include "document.hpp"
#include "document_input.hpp"
#include "errors.hpp"
#include "quarnel/document/page_iterator.hpp"

namespace quarnel::py {

namespace {

using namespace nb::literals;

// Python copies the range into a new bytes object, so the view only has to stay valid until this
// returns. That lets stream_get_data pass a view of a local buffer. An empty view gives b"".
nb::bytes to_bytes(ByteView b) { return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// An absent box becomes None and a present one a 4-tuple in stored order, so a caller can tell "no
// box" from a box of zeros.
nb::object box_to_py(const std::optional<PageBox>& box) {
  if (!box) return nb::none();
  return nb::make_tuple((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
}

// ---- Cycle collection ---------------------------------------------------------

int document_traverse(PyObject* self, visitproc visit, void* arg) {
  // These classes are heap types, and each instance holds a reference to its type. The collector
  // has to be told about that reference or the type itself could not be collected.
  Py_VISIT(Py_TYPE(self));
  // The collector may run after Python has allocated the object but before __init__ has built the
  // C++ part. Until then the cache is uninitialised memory and must not be read.
  if (!nb::inst_ready(self)) return 0;
  // A cached value can lead back to this document, for example a PDFStream whose doc is this
  // object. Reporting each value lets the collector see that cycle. Py_VISIT returns from this
  // function early if the visitor reports a nonzero result.
  for (const auto& [objid, value] : nb::inst_ptr<PyPDFDocument>(self)->resolved_cache) Py_VISIT(value.ptr());
  return 0;
}

// Breaks the cycles that run through the cache. The core document in inner is left alone, so the
// object stays usable and a later getobj simply fills the cache again.
int document_clear(PyObject* self) {
  // Moved out first: dropping a value may run code that reaches the cache.
  auto cache = std::move(nb::inst_ptr<PyPDFDocument>(self)->resolved_cache);
  // A moved-from container is only promised to be valid, not empty, so it is emptied explicitly
  // before any value is dropped.
  nb::inst_ptr<PyPDFDocument>(self)->resolved_cache.clear();
  // The references are released here, while the member is already empty. Code run by a value's
  // destructor therefore finds no half-destroyed entry.
  cache.clear();
  return 0;
}

// Reports the two Python references a stream owns. doc is null for a stream made without a
// document, and Py_VISIT skips null pointers.
int stream_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  const PyPDFStream* s = nb::inst_ptr<PyPDFStream>(self);
  Py_VISIT(s->attrs.ptr());
  Py_VISIT(s->doc.ptr());
  return 0;
}

// Both references are moved into locals and released when the function returns, after the members
// are already null. The core stream is untouched, so rawdata still works; attrs then reads as
// None, and get_data takes its no-document path.
int stream_clear(PyObject* self) {
  PyPDFStream* s = nb::inst_ptr<PyPDFStream>(self);
  nb::object attrs = std::move(s->attrs);
  nb::object doc = std::move(s->doc);
  return 0;
}

// Reports the page's document and its three kept values. Each kept value is null until its
// property is first read successfully, and null is skipped. A new nb::object member of the page
// has to be added both here and in page_clear.
int page_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  const PyPDFPage* p = nb::inst_ptr<PyPDFPage>(self);
  Py_VISIT(p->annots_list.ptr());
  Py_VISIT(p->attrs_dict.ptr());
  Py_VISIT(p->resources_dict.ptr());
  Py_VISIT(p->py_doc.ptr());
  return 0;
}

// Uses the same move-then-release order as stream_clear: all four members are null before the
// first destructor runs. The copied fields, core and doc stay in place, and an emptied slot counts
// as "not built yet" for kept_value.
int page_clear(PyObject* self) {
  PyPDFPage* p = nb::inst_ptr<PyPDFPage>(self);
  nb::object a = std::move(p->annots_list);
  nb::object b = std::move(p->attrs_dict);
  nb::object c = std::move(p->resources_dict);
  nb::object d = std::move(p->py_doc);
  return 0;
}

// Slot tables handed to nb::type_slots at registration. The zero entry marks the end of each table
// and must stay last.
PyType_Slot document_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(document_traverse)},
                                {Py_tp_clear, reinterpret_cast<void*>(document_clear)},
                                {0, nullptr}};
PyType_Slot stream_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(stream_traverse)},
                              {Py_tp_clear, reinterpret_cast<void*>(stream_clear)},
                              {0, nullptr}};
PyType_Slot page_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(page_traverse)},
                            {Py_tp_clear, reinterpret_cast<void*>(page_clear)},
                            {0, nullptr}};

// ---- PDFDocument --------------------------------------------------------------

nb::object getobj(nb::handle self_obj, PyPDFDocument& self, std::uint32_t objid) {
  // The cache is keyed by object number alone. A hit returns the very object handed out before, so
  // a change a caller makes to a returned dict or list is visible to later callers. Nothing here
  // evicts entries; they live until the document goes or the collector clears it.
  if (auto it = self.resolved_cache.find(objid); it != self.resolved_cache.end()) return it->second;
  auto obj = self.inner->getobj(objid);
  // Raised before anything is stored, so a number that failed is looked up again at the next call.
  if (!obj) raise_value_error("Failed to resolve object", obj.error());
  // The visited set starts empty for each top-level call, so references met in an earlier getobj
  // do not affect this one. self_obj is the Python object rather than the C++ one, because
  // converted values may need to hold a reference to the document.
  VisitedRefs visited;
  nb::object converted = pdf_object_to_py_internal(*obj, *self.inner, visited, true, false, self_obj);
  // A conversion that ran Python code may have let another caller store
  // first; the later store wins and each caller keeps what it made.
  self.resolved_cache.insert_or_assign(objid, converted);
  return converted;
}

// Converts each dictionary separately, keeping the order. If one conversion throws, the partly
// filled list is dropped and the caller gets the error alone.
nb::list dicts_to_py(const std::vector<PDFDict>& dicts, const PDFDocument& doc, const ToPyFlags& flags) {
  nb::list out;
  for (const PDFDict& d : dicts) out.append(pdf_dict_to_py(d, doc, flags));
  return out;
}

// The new page shares ownership of the core document through doc.inner and also holds the Python
// document, so it stays usable after the caller drops its own reference. Each call makes a new
// Python object, even when the core page behind it is shared.
nb::object make_page(std::shared_ptr<const PDFPage> page, std::size_t index, const PyPDFDocument& doc,
                     nb::handle py_doc) {
  return nb::cast(PyPDFPage::from_core(std::move(page), index, doc.inner, py_doc), nb::rv_policy::move);
}

// Walks the pages eagerly and wraps each one. It goes through its own iterator, not through
// get_page_cached as get_page does, so the core pages made here belong to the returned objects
// alone.
nb::list get_pages(nb::handle self_obj, const PyPDFDocument& self) {
  nb::list out;
  PageIterator pages = PDFPage::create_pages(self.inner);
  // next() has two layers: an empty outer value means the end of the pages, while a filled one
  // holds either a page or an error. The outer layer must be tested first, since *next is only
  // valid when it is filled.
  for (std::size_t index = 0;; ++index) {
    auto next = pages.next();
    if (!next) break;
    // One unreadable page fails the whole call and no partial list is returned. The index is
    // 0-based, so an error on the third page reads "Failed to get page 2: ...".
    if (!*next) raise_value_error("Failed to get page " + std::to_string(index), next->error());
    out.append(make_page(std::make_shared<const PDFPage>(std::move(**next)), index, self, self_obj));
  }
  return out;
}

// ---- PDFPage ------------------------------------------------------------------

// A kept page value: built on first access without any lock but the
// interpreter's, the first stored value winning. An error the file's
// content causes (a ValueError: a name that is not UTF-8, a value the
// outside package's classes refuse) gives an empty value this time and a
// new attempt next time. Any other error is not about the file and passes
// through: the outside package missing (ImportError), MemoryError,
// KeyboardInterrupt, and RecursionError too, since the conversion's depth
// is capped and only a caller already near the interpreter's limit meets it.
template <class Build>
nb::object kept_value(nb::object& slot, Build&& build, bool is_list) {
  // A null slot means "not built", which is different from a kept empty dict or list: those are
  // valid objects and are returned as they are, without a new build.
  if (slot.is_valid()) return slot;
  nb::object built;
  try {
    built = build();
  } catch (nb::python_error& e) {
    // matches() accepts subclasses too, so a UnicodeDecodeError counts as a ValueError here. The
    // bare throw passes the original exception on unchanged.
    if (!e.matches(PyExc_ValueError)) throw;
    // The placeholder is returned without being stored. The slot stays null, which is what makes
    // the next access try again; each failed access also gets a separate empty object.
    return is_list ? nb::object(nb::list()) : nb::object(nb::dict());
  }
  // The slot is tested a second time because build() may run Python code that reads the same
  // property and fills it. Returning that first value keeps the property's identity stable for
  // everyone who already has it.
  if (slot.is_valid()) return slot;
  slot = built;
  return built;
}

// The builder behind the annots property. Each early return gives an empty list that counts as a
// successful build, so kept_value stores it and does not call this again.
nb::list build_annots(const PyPDFPage& page) {
  nb::list out;
  if (!page.core->annots) return out;
  // value points either into the page's own data or at fetched. fetched is declared outside the if
  // block because the pointer is still used after that block ends.
  const PDFObject* value = &*page.core->annots;
  PDFObject fetched;
  if (value->is_ref()) {
    // A reference is followed one step. If the lookup fails, no error is raised: value stays on
    // the reference itself, and the array test below decides the result.
    if (auto target = page.doc->getobj(value->as_ref()->objid)) {
      fetched = std::move(*target);
      value = &fetched;
    }
  }
  const PDFArray* items = value->array_ptr();
  // Anything other than an array is treated like a page without annotations.
  if (items == nullptr) return out;
  for (const PDFObject& item : *items) {
    // A new set for each item, so what was visited while converting one annotation does not carry
    // over to the next.
    VisitedRefs visited;
    nb::object converted = pdf_object_to_py(item, *page.doc, visited);
    // Items that convert to None are left out, so the list can be shorter than the array in the
    // file: an annotation, a null and another annotation give two entries. Positions therefore
    // need not match the file's.
    if (!converted.is_none()) out.append(converted);
  }
  return out;
}

// A page without a mediabox prints mediabox=None, a page with one mediabox=Some((x0, y0, x1, y1)).
// The coordinates go through debug_float because std::to_string would force six decimals on them.
std::string page_repr(const PyPDFPage& p) {
  std::string box = "None";
  if (p.mediabox) {
    const PageBox& b = *p.mediabox;
    box = "Some((" + debug_float(b[0]) + ", " + debug_float(b[1]) + ", " + debug_float(b[2]) + ", " +
          debug_float(b[3]) + "))";
  }
  return "PDFPage(pageid=" + std::to_string(p.pageid) + ", mediabox=" + box + ", rotate=" + std::to_string(p.rotate) +
         ")";
}

// ---- PDFStream ----------------------------------------------------------------

void stream_init(PyPDFStream* self, nb::handle attrs, nb::handle rawdata, nb::handle doc) {
  // PyDict_Check also lets subclasses of dict through. None reaches this test because the argument
  // is registered with none(), so it is refused with the same message as other wrong kinds.
  if (!PyDict_Check(attrs.ptr())) raise_wrong_kind(attrs, "dict", "attrs");
  // Keys and values are checked before rawdata.
  PDFDict core_attrs = py_dict_to_pdf_dict(attrs);
  Bytes raw;
  if (PyBytes_Check(rawdata.ptr())) {
    // Points into the buffer of the Python bytes object. assign() copies from it at once, so the
    // stream does not depend on rawdata afterwards.
    const auto* b = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(rawdata.ptr()));
    raw.assign(b, b + PyBytes_GET_SIZE(rawdata.ptr()));
  } else if (PyUnicode_Check(rawdata.ptr())) {
    // A str contributes its encoded bytes, not one byte per character: a single "é" becomes the
    // two bytes C3 A9.
    const std::string text = extract_str(rawdata, nullptr);
    raw.assign(text.begin(), text.end());
  } else {
    raise_type_error("rawdata must be bytes or str");
  }
  // nanobind hands over raw memory, so the object is built in place, and only after all checks
  // have passed. If one of them throws, the instance is never marked ready and stream_traverse
  // leaves it alone. The attributes are held twice: converted for decoding, and as the caller's
  // own dict for the attrs property. A doc of None becomes a null object, the state
  // stream_get_data tests for.
  new (self) PyPDFStream{PDFStream(std::move(core_attrs), std::move(raw)), nb::borrow(attrs),
                         doc.is_none() ? nb::object() : nb::borrow(doc)};
}

// Without a document there is nothing to decode with, so the stored bytes are returned unchanged,
// even if the attributes name a filter.
nb::bytes stream_get_data(const PyPDFStream& self) {
  if (!self.doc.is_valid()) return to_bytes(self.stream.get_rawdata());
  // The constructor accepts any object as doc, so its type is checked here, before the core
  // document is used. A wrong one raises at this point.
  const PyPDFDocument& doc = document_arg(self.doc, nullptr);
  auto decoded = doc.inner->decode_stream(self.stream);
  if (!decoded) raise_value_error("decode failed", decoded.error());
  // The decoded buffer is local and is copied into the bytes object before it goes away. Nothing
  // is kept, so each call pays for a full decode.
  return to_bytes(ByteView(*decoded));
}

constexpr const char* kFromPathDoc =
    "Create a new PDFDocument from a file path using memory-mapped I/O.\n"
    "\n"
    "Args:\n"
    "    path: Path to PDF file\n"
    "    password: Optional password for encrypted PDFs (default: empty)\n"
    "\n"
    "Returns:\n"
    "    PDFDocument instance\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the PDF cannot be parsed, or the file cannot be opened or mapped\n"
    "        (\"Failed to open PDF: <reason>: '<path>'\", \"Failed to mmap PDF: <reason>:\n"
    "        '<path>'\"; a folder's reason is \"Is a directory (os error 21)\", that of a FIFO\n"
    "        or a device \"not a regular file (os error 22)\")\n"
    "    TypeError: an argument of the wrong kind (\"argument '<name>': ...\"; path not a\n"
    "        str, a pathlib.Path included)\n"
    "\n"
    "caching (bool, default True) and fallback (bool, default True) are those of\n"
    "PDFDocument(data, ...): keep objects once read; rebuild a missing or broken\n"
    "cross-reference table by scanning the file.";

}  // namespace

// ---- Shared with other binding files ---------------------------------------------

PyPDFPage PyPDFPage::from_core(std::shared_ptr<const PDFPage> page, std::size_t page_index,
                               std::shared_ptr<PDFDocument> doc, nb::handle py_doc) {
  // The simple fields are copied, so their properties read from the wrapper alone. The three kept
  // values start null and are built later from core and doc.
  PyPDFPage p;
  p.pageid = page->pageid;
  p.mediabox = page->mediabox;
  p.cropbox = page->cropbox;
  p.bleedbox = page->bleedbox;
  p.trimbox = page->trimbox;
  p.artbox = page->artbox;
  p.rotate = page->rotate;
  p.label = page->label;
  p.page_index = page_index;
  // Has to come after the copies above: moving the pointer leaves page null. core is still needed
  // afterwards for attrs, resources and annots.
  p.core = std::move(page);
  p.doc = std::move(doc);
  // A null handle and None both leave py_doc null, so the rest of the code has one "no Python
  // document" state to deal with.
  if (py_doc.is_valid() && !py_doc.is_none()) p.py_doc = nb::borrow(py_doc);
  return p;
}

// Wraps a core stream met during a conversion. The caller's visited set and depth are passed on to
// the attributes, so its tracking of references and nesting continues through the stream instead
// of starting over.
nb::object PyPDFStream::from_core(const PDFStream& stream, const PDFDocument& doc, VisitedRefs& visited,
                                  const ToPyFlags& flags, std::size_t depth) {
  nb::dict attrs = pdf_dict_to_py_nested(stream.attrs, doc, visited, flags, depth);
  // With no Python document in the flags the stream gets a null doc, and its get_data() will
  // return the raw bytes.
  nb::object py_doc = flags.py_doc.is_valid() && !flags.py_doc.is_none() ? nb::borrow(flags.py_doc) : nb::object();
  return nb::cast(PyPDFStream{stream, std::move(attrs), std::move(py_doc)}, nb::rv_policy::move);
}

// Turns a Python argument into the C++ document or raises. The reference points into the Python
// object, so it is valid only while obj is alive. name is the argument to mention in the error;
// callers without one pass nullptr.
PyPDFDocument& document_arg(nb::handle obj, const char* name) {
  PyPDFDocument* doc = nullptr;
  // The null test is needed as well as the cast: nanobind converts None to a null pointer and
  // reports success.
  if (!nb::try_cast<PyPDFDocument*>(obj, doc) || doc == nullptr) raise_wrong_kind(obj, "PDFDocument", name);
  return *doc;
}

// Counterpart of document_arg for pages, with the same lifetime rule and the same handling of
// None.
PyPDFPage& page_arg(nb::handle obj, const char* name) {
  PyPDFPage* page = nullptr;
  if (!nb::try_cast<PyPDFPage*>(obj, page) || page == nullptr) raise_wrong_kind(obj, "PDFPage", name);
  return *page;
}

// Compares the identity of the core documents, not their content. A page from a second PDFDocument
// opened on the same file is therefore refused too.
void check_page_of(const PyPDFPage& page, const PyPDFDocument& doc) {
  if (page.doc != doc.inner) raise_value_error("page is not a page of doc: it was taken from another PDFDocument");
}

// Builds the error without raising it, so the caller can add its own context. With index 3 and
// count 3 the text says "page index 3 is out of range: the document has 3 pages"; with count 1 it
// ends in "1 page".
PdfError page_out_of_range(std::size_t index, std::size_t count) {
  return PdfError::invalid_argument(fmt::format("page index {} is out of range: the document has {} page{}", index,
                                                count, count == 1 ? "" : "s"));
}

// The quiet variant of the checks above: it returns null instead of raising. None also ends up as
// null, since its cast succeeds with a null pointer. The result is borrowed from obj and must not
// outlive it.
const PyPDFStream* as_py_stream(nb::handle obj) noexcept {
  PyPDFStream* s = nullptr;
  if (!nb::try_cast<PyPDFStream*>(obj, s)) return nullptr;
  return s;
}

// Many arguments are taken as plain handles and marked none(), so wrong kinds, None included,
// reach the extract_* and *_arg helpers and get their messages instead of nanobind's generic
// overload error. The nb::sig texts give the Python signature, which could not be derived from
// handles.
void register_document_classes(nb::module_& m) {
  nb::class_<PyPDFDocument>(m, "PDFDocument",
                            "PDF Document - main entry point for PDF parsing.\n\n"
                            "Creates a document from PDF bytes and provides access to pages.\n\n"
                            "Args:\n" QUARNEL_DOC_DATA
                            "    password (str, default \"\"): the password of an encrypted document (user or\n"
                            "        owner password); ignored when the document is not encrypted.\n"
                            "    caching (bool, default True): keep up to 1024 objects once read, for their\n"
                            "        later uses; False reads them again at each use (slower, less memory).\n"
                            "    fallback (bool, default True): rebuild the cross-reference table by scanning\n"
                            "        the file for objects when it is missing or broken; False refuses such a\n"
                            "        file.\n\n"
                            "Raises:\n"
                            "    TypeError: data not bytes-like (\"data must be a bytes-like object\"), or another\n"
                            "        argument of the wrong kind.\n"
                            "    ValueError: a document that cannot be opened (\"Failed to parse PDF: ...\", a wrong\n"
                            "        password included).\n",
                            nb::type_slots(document_slots), nb::is_weak_referenceable())
      .def(
          "__init__",
          [](PyPDFDocument* self, nb::handle data, nb::handle password, nb::handle caching, nb::handle fallback) {
            // The three options are converted before the input is opened, so an argument of the
            // wrong kind is reported without any parsing.
            const std::string pw = extract_str(password, "password");
            const bool cache = extract_bool(caching, "caching");
            const bool fb = extract_bool(fallback, "fallback");
            // Opening may throw; the instance then stays unbuilt and document_traverse skips it.
            // The trailing braces are the empty object cache.
            new (self) PyPDFDocument{open_document_from_input(data, pw, cache, fb), {}};
          },
          "data"_a.none(), "password"_a.none() = "", "caching"_a.none() = true, "fallback"_a.none() = true,
          nb::sig("def __init__(self, data, password=\"\", caching=True, fallback=True)"))
      .def_static(
          "from_path",
          [](nb::handle path, nb::handle password, nb::handle caching, nb::handle fallback) {
            const std::string file = extract_str(path, "path");
            const std::string pw = extract_str(password, "password");
            const bool cache = extract_bool(caching, "caching");
            const bool fb = extract_bool(fallback, "fallback");
            // Returned by value; nanobind moves it into a new Python instance. Like __init__, it
            // starts with an empty object cache.
            return PyPDFDocument{open_document_from_path(file, pw, cache, fb), {}};
          },
          "path"_a.none(), "password"_a.none() = "", "caching"_a.none() = true, "fallback"_a.none() = true,
          nb::sig("def from_path(path, password=\"\", caching=True, fallback=True)"), kFromPathDoc)
      .def(
          "getobj",
          [](nb::handle self_obj, nb::handle objid) {
            // Takes the Python handle as well as the C++ reference, because the conversion needs
            // the Python object itself.
            return getobj(self_obj, document_arg(self_obj, "self"), extract_int<std::uint32_t>(objid, "objid"));
          },
          "objid"_a.none(), nb::is_method(), nb::sig("def getobj(self, objid)"),
          "Resolve an indirect object by ID.\n\n"
          "Args:\n"
          "    objid (int): the object number, 0 to 2**32 - 1 (any generation).\n\n"
          "Returns:\n"
          "    The object as a Python value, the same Python object at every call: a dict (str\n"
          "    keys), list, int, float, bool, bytes (a string), None (null), a PSLiteral of the\n"
          "    pdfminer package (a name), a PDFStream, and pdfminer's PDFObjRef for each\n"
          "    reference inside it (not resolved).\n\n"
          "Raises:\n"
          "    ValueError: a number the document does not have, or an object that cannot be read\n"
          "        (\"Failed to resolve object: ...\").\n"
          "    TypeError, OverflowError: objid not an int, or out of range.\n")
      .def(
          "get_page",
          [](nb::handle self_obj, nb::handle index) {
            const PyPDFDocument& self = document_arg(self_obj, "self");
            const auto i = static_cast<std::size_t>(extract_page_index(index, "index"));
            const std::string context = "Failed to get page " + std::to_string(i);
            // The limit is the length of the page index, not page_count(), which can differ in a
            // damaged file. Checking first gives an out-of-range index its own message instead of
            // whatever the lookup would report.
            if (const std::size_t count = self.inner->page_index().len(); i >= count)
              raise_value_error(context, page_out_of_range(i, count));
            // Yields a shared pointer to the core page, which the new Python wrapper then co-owns.
            // Two calls with the same index give two distinct Python objects.
            auto page = self.inner->get_page_cached(i);
            if (!page) raise_value_error(context, page.error());
            return make_page(std::move(*page), i, self, self_obj);
          },
          "index"_a.none(), nb::is_method(), nb::sig("def get_page(self, index)"),
          "Get a single page by index.\n\n"
          "Args:\n"
          "    index (int): the page's 0-based index in page order.\n\n"
          "Returns:\n"
          "    PDFPage: a new object at every call (its attrs, annots and resources are read on\n"
          "    first use).\n\n"
          "Raises:\n"
          "    ValueError: a negative index (\"argument 'index': a page index must be 0 or more,\n"
          "        got ...\"), one past the last page or a page that cannot be read (\"Failed to\n"
          "        get page <index>: ...\").\n"
          "    TypeError: index not an int.\n")
      .def(
          "get_pages", [](nb::handle self_obj) { return get_pages(self_obj, document_arg(self_obj, "self")); },
          nb::is_method(), nb::sig("def get_pages(self)"),
          "Get all pages of the document.\n\nReturns:\n    A list (not an iterator) of PDFPage objects, in page order")
      .def(
          "page_count", [](const PyPDFDocument& self) { return self.inner->page_count(); },
          nb::sig("def page_count(self)"),
          "Get the total number of pages in the document.\n\n"
          "The number the root of the page tree states (its /Count entry; 0 when that is\n"
          "missing or not a number). In a damaged file it can differ from len(get_pages()).")
      .def(
          "get_page_labels",
          [](const PyPDFDocument& self) {
            auto labels = self.inner->collect_page_labels();
            if (!labels) raise_value_error("Failed to get page labels", labels.error());
            nb::list out;
            // The length is passed explicitly, so a label with an embedded zero byte is not cut
            // short. The bytes have to be valid UTF-8 to become a str.
            for (const std::string& l : *labels) out.append(nb::str(l.data(), l.size()));
            return out;
          },
          nb::sig("def get_page_labels(self)"), "Get page labels for the document (as a list).")
      .def(
          "page_mediaboxes",
          [](const PyPDFDocument& self) {
            auto boxes = self.inner->page_mediaboxes();
            if (!boxes) raise_value_error("Failed to get mediaboxes", boxes.error());
            nb::list out;
            // Each box is wrapped into a filled optional on the way into box_to_py, so this list
            // holds tuples and no None.
            for (const PageBox& b : *boxes) out.append(box_to_py(b));
            return out;
          },
          nb::sig("def page_mediaboxes(self)"), "Get mediaboxes for all pages in the document.")
      .def_prop_ro(
          "info",
          [](nb::handle self_obj) {
            const PyPDFDocument& self = document_arg(self_obj, "self");
            // Nothing keeps the result: each read of the property converts the dictionaries again,
            // unlike getobj, which caches. Code that reads several entries should hold on to the
            // list. The second flag is set here but not for catalog and xrefs.
            return dicts_to_py(self.inner->info(), *self.inner, ToPyFlags{true, true, self_obj});
          },
          "Get document info dictionaries.\n\n"
          "Returns:\n    List of dictionaries containing document metadata (Producer, Creator, etc.)")
      .def_prop_ro(
          "catalog",
          [](nb::handle self_obj) {
            const PyPDFDocument& self = document_arg(self_obj, "self");
            // Converted again at each read, so two reads do not share one cached dict as two
            // getobj calls would.
            return pdf_dict_to_py(self.inner->catalog(), *self.inner, ToPyFlags{true, false, self_obj});
          },
          "Get document catalog dictionary.")
      .def_prop_ro(
          "xrefs",
          [](nb::handle self_obj) {
            const PyPDFDocument& self = document_arg(self_obj, "self");
            return dicts_to_py(self.inner->get_trailers(), *self.inner, ToPyFlags{true, false, self_obj});
          },
          "Get xref trailers as raw PDF objects (references preserved).")
      .def_prop_ro(
          "xref_objids",
          [](const PyPDFDocument& self) {
            nb::list out;
            // One inner list per section, in the order the core gives them. A section without
            // objects still adds an empty list, so the positions stay aligned with the sections.
            for (const auto& section : self.inner->get_xref_objids()) {
              nb::list ids;
              for (const std::uint32_t id : section) ids.append(id);
              out.append(ids);
            }
            return out;
          },
          "Get object IDs for each xref table.")
      .def_prop_ro(
          "xref_fallbacks",
          [](const PyPDFDocument& self) {
            nb::list out;
            for (const bool f : self.inner->get_xref_fallbacks()) out.append(nb::bool_(f));
            return out;
          },
          "Get fallback flags for each xref table.")
      .def_prop_ro(
          "is_printable", [](const PyPDFDocument& self) { return self.inner->is_printable(); },
          "Whether the document may be printed.")
      .def_prop_ro(
          "is_modifiable", [](const PyPDFDocument& self) { return self.inner->is_modifiable(); },
          "Whether the document may be modified.")
      .def_prop_ro(
          "is_extractable", [](const PyPDFDocument& self) { return self.inner->is_extractable(); },
          "Whether text extraction is allowed.");

  nb::class_<PyPDFStream>(m, "PDFStream",
                          "A PDF stream: its attribute dict and raw bytes.\n\n"
                          "Streams of a document come from PDFDocument.getobj; one made here can be given\n"
                          "to ImageWriter.export_image.\n\n"
                          "Args:\n"
                          "    attrs (dict): the stream's dictionary (Filter, DecodeParms, Width, ...), str\n"
                          "        keys. Its values are converted for decoding when the stream is made: the\n"
                          "        attrs property is this same dict, but later changes to it do not reach\n"
                          "        get_data().\n"
                          "    rawdata (bytes or str): the stream's data as stored, still encoded; a str as\n"
                          "        its UTF-8 bytes (bytearray and memoryview are refused).\n"
                          "    doc (PDFDocument or None, default None): the document get_data() decodes\n"
                          "        with (decrypting the data first when the document is encrypted); None:\n"
                          "        get_data() returns rawdata as it is. It is checked only by get_data().\n\n"
                          "Raises:\n"
                          "    TypeError: attrs not a dict (\"argument 'attrs': ...\"), a key not a str, a\n"
                          "        value that is no PDF object, or rawdata of another kind (\"rawdata must be\n"
                          "        bytes or str\"), checked in that order.\n",
                          nb::type_slots(stream_slots))
      .def("__init__", &stream_init, "attrs"_a.none(), "rawdata"_a.none(), "doc"_a.none() = nb::none(),
           nb::sig("def __init__(self, attrs, rawdata, doc=None)"))
      .def_prop_ro(
          "attrs",
          [](const PyPDFStream& self) {
            // Empty only once the cycle collector has cleared the stream.
            return self.attrs.is_valid() ? self.attrs : nb::object(nb::none());
          },
          "The attribute dict.")
      .def_prop_ro(
          "rawdata", [](const PyPDFStream& self) { return to_bytes(self.stream.get_rawdata()); },
          "The raw (undecoded) bytes.")
      .def(
          "get_rawdata", [](const PyPDFStream& self) { return to_bytes(self.stream.get_rawdata()); },
          nb::sig("def get_rawdata(self)"), "The raw (undecoded) bytes.")
      .def_prop_ro(
          "decipher", [](const PyPDFStream&) { return nb::none(); }, "Always None.")
      .def("get_data", &stream_get_data, nb::sig("def get_data(self)"),
           "The decoded bytes, or the raw bytes when the stream has no document.\n\n"
           "Decoded afresh at every call, through the filters of the attributes the stream was\n"
           "made with.\n\n"
           "Raises:\n"
           "    ValueError: data that cannot be decoded (\"decode failed: ...\").\n"
           "    TypeError: doc given at construction is not a PDFDocument.\n")
      .def("__repr__", [](const PyPDFStream& self) {
        // Counts the stored bytes, before any decoding: a stream holding 12 encoded bytes prints
        // as "PDFStream(12 bytes)".
        return "PDFStream(" + std::to_string(self.stream.get_rawdata().size()) + " bytes)";
      });

  // No __init__ is registered, so Python code cannot build a page itself; pages come from the
  // document through make_page. The boxes, rotation and label are answered from copied fields,
  // while attrs, annots and resources are built on first use and kept.
  nb::class_<PyPDFPage>(m, "PDFPage", "PDF Page - represents a single page in a PDF document.",
                        nb::type_slots(page_slots))
      .def_prop_ro(
          "pageid", [](const PyPDFPage& p) { return p.pageid; }, "Page object ID")
      .def_prop_ro(
          "mediabox", [](const PyPDFPage& p) { return box_to_py(p.mediabox); },
          "Media box (physical page size) as (x0, y0, x1, y1)")
      .def_prop_ro(
          "cropbox", [](const PyPDFPage& p) { return box_to_py(p.cropbox); }, "Crop box (if different from mediabox)")
      .def_prop_ro(
          "bleedbox", [](const PyPDFPage& p) { return box_to_py(p.bleedbox); }, "Bleed box (printing bleed area)")
      .def_prop_ro(
          "trimbox", [](const PyPDFPage& p) { return box_to_py(p.trimbox); }, "Trim box (finished page size)")
      .def_prop_ro(
          "artbox", [](const PyPDFPage& p) { return box_to_py(p.artbox); }, "Art box (meaningful content area)")
      .def_prop_ro(
          "rotate", [](const PyPDFPage& p) { return p.rotate; }, "Page rotation in degrees")
      .def_prop_ro(
          "label",
          [](const PyPDFPage& p) -> nb::object {
            // A page without a label gives None, while an empty label stays an empty str, so the
            // two can be told apart.
            if (!p.label) return nb::none();
            return nb::str(p.label->data(), p.label->size());
          },
          "Page label (logical page number)")
      .def_prop_ro(
          "attrs",
          [](PyPDFPage& p) {
            // The lambda may capture p by reference because kept_value runs it before returning.
            // The first flag is false here and for resources, but true for the document's info,
            // catalog and xrefs.
            return kept_value(
                p.attrs_dict,
                [&p] { return pdf_dict_to_py(p.core->attrs, *p.doc, ToPyFlags{false, true, p.py_doc}); }, false);
          },
          "Get page attributes dict (resolved)")
      .def_prop_ro(
          "annots", [](PyPDFPage& p) { return kept_value(p.annots_list, [&p] { return build_annots(p); }, true); },
          "Get page annotations as list of dicts")
      .def_prop_ro(
          "resources",
          [](PyPDFPage& p) {
            // Has its own slot, so a failed build of attrs or annots does not affect it. The
            // second flag is false here, while attrs sets it; the two calls are not
            // interchangeable.
            return kept_value(
                p.resources_dict,
                [&p] { return pdf_dict_to_py(p.core->resources, *p.doc, ToPyFlags{false, false, p.py_doc}); },
                false);
          },
          "Get page resources dict (resolved)")
      .def("__repr__", &page_repr);
}

}  // namespace quarnel::py
