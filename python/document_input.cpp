#include "document_input.hpp"

#include <Python.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "convert.hpp"
#include "errors.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/document/pdf_bytes.hpp"

namespace quarnel::py {

namespace {

// Owns a Python buffer behind shared document bytes. The last slice may be
// dropped on any thread (a pool thread, a stream worker); the buffer is then
// released with the interpreter lock taken for the purpose. Once the
// interpreter's exit has begun the buffer is left to the end of the process
// instead (see interpreter_lock.hpp).
struct PyBufferOwner {
  std::unique_ptr<Py_buffer> view;
  explicit PyBufferOwner(std::unique_ptr<Py_buffer> v) noexcept : view(std::move(v)) {}
  PyBufferOwner(const PyBufferOwner&) = delete;
  PyBufferOwner& operator=(const PyBufferOwner&) = delete;
  ~PyBufferOwner() {
    if (!view) return;
    const LockedUnlessExiting locked;
    if (!locked) {
      (void)view.release();  // with the buffer it describes
      return;
    }
    PyBuffer_Release(view.get());
  }
};

// The object behind a chain of memoryviews.
PyObject* base_exporter(PyObject* obj) {
  // A chain of views is short; the bound only guards a pathological one.
  for (int k = 0; k < 64 && PyMemoryView_Check(obj); ++k) {
    PyObject* base = PyMemoryView_GET_BASE(obj);
    if (base == nullptr) return obj;
    obj = base;
  }
  return obj;
}

// True when the bytes behind `view` cannot change while the document lives:
// a bytes object (directly or through memoryviews) or a read-only mmap.
bool is_immutable(const Py_buffer& view, PyObject* data) {
  if (view.readonly == 0 || PyBuffer_IsContiguous(&view, 'C') == 0) return false;
  PyObject* base = base_exporter(data);
  if (PyBytes_Check(base)) return true;
  const std::string_view type = Py_TYPE(base)->tp_name;
  return type == "mmap.mmap";
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "{text}: '{path}'", the path as Python shows a str, last as in Python's own
// OSError texts: every failure to open a path names it, so that a caller
// opening many files can tell which one failed.
std::string naming_path(std::string_view text, const std::string& path) {
  const nb::str shown = nb::repr(nb::str(path.data(), path.size()));
  return fmt::format("{}: {}", text, shown.c_str());
}

// The reason given for a FIFO or a device named as a file to read: in the
// form of the other reasons, with the number the system gives for a file
// that cannot be mapped.
std::string not_regular_text() { return fmt::format("not a regular file (os error {})", EINVAL); }

// Why `path` is no regular file that could be read.
std::string not_a_file_text(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return os_error_text(PdfError::io(std::error_code(errno, std::generic_category())));
  if (S_ISDIR(st.st_mode)) return os_error_text(PdfError::io(std::make_error_code(std::errc::is_a_directory)));
  return not_regular_text();
}

// Why a path could not be opened or mapped. Once the file is open, the
// mapping refuses a FIFO or a device with "Invalid argument" (mmap itself
// never gives it for a regular file), which would blame the caller's
// argument rather than the kind of file it names; a folder keeps its own
// reason.
std::string map_failure_text(const PdfError& err, PdfBytes::MapStage stage) {
  if (stage == PdfBytes::MapStage::Map && err.kind() == PdfErrorKind::Io &&
      err.io_error() == std::errc::invalid_argument) {
    return not_regular_text();
  }
  return os_error_text(err);
}

constexpr std::string_view kNoInputKindText = "expected bytes-like object, file-like object, or path-like";

std::optional<std::string> fspath_str(nb::handle obj) {
  PyObject* p = PyOS_FSPath(obj.ptr());
  if (p == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  const nb::object owned = nb::steal(p);
  if (!PyUnicode_Check(p)) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(p, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<std::size_t>(n));
}

// The pages of the page_numbers argument: any iterable of page indexes
// (a list, a set, a range, a dict's keys, a generator...) gives the pages of
// the list of its items. A str is refused, an instance of a subclass too
// (whatever its __iter__ gives): its items are characters, never the pages
// a caller meant (bytes, a sequence of small integers, is taken as ever).
std::vector<std::size_t> page_numbers_arg(nb::handle obj, const char* name) {
  if (PyUnicode_Check(obj.ptr())) raise_str_not_sequence(name);
  if (Py_TYPE(obj.ptr())->tp_iter == nullptr && !PySequence_Check(obj.ptr())) raise_wrong_kind(obj, "Iterable", name);
  const nb::object it = nb::steal(PyObject_GetIter(obj.ptr()));
  if (!it.is_valid()) raise_argument_error(name);
  std::vector<std::size_t> out;
  // An iterator written in C (itertools.count) runs no signal check of its
  // own: without one here an endless one could not even be stopped by Ctrl-C.
  constexpr std::size_t kItemsBetweenSignalChecks = std::size_t{1} << 16;
  for (;;) {
    PyObject* item = PyIter_Next(it.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred()) raise_argument_error(name);
      return out;
    }
    const nb::object owned = nb::steal(item);
    out.push_back(static_cast<std::size_t>(extract_page_index(owned, name)));
    if (out.size() % kItemsBetweenSignalChecks == 0 && PyErr_CheckSignals() != 0) throw nb::python_error();
  }
}

}  // namespace

TextArgs convert_text_args(nb::handle password, nb::handle page_numbers, nb::handle maxpages, nb::handle caching,
                           nb::handle laparams) {
  TextArgs a;
  a.password = extract_str(password, "password");
  if (!page_numbers.is_none()) a.page_numbers = page_numbers_arg(page_numbers, "page_numbers");
  a.maxpages = static_cast<std::size_t>(extract_int<std::uint64_t>(maxpages, "maxpages"));
  a.caching = extract_bool(caching, "caching");
  a.laparams = laparams_from_arg(laparams, "laparams");
  return a;
}

std::pair<Bytes, std::optional<std::string>> read_bytes_and_path(nb::handle obj) {
  if (auto bytes = copy_buffer_bytes(obj, BufferItems::UnsignedBytes)) return {std::move(*bytes), std::nullopt};

  const std::optional<std::string> path = fspath_str(obj);
  if (path && is_regular_file(*path)) {
    auto mapped = PdfBytes::map_file(*path);
    if (!mapped) raise_value_error("failed to read " + *path + ": " + os_error_text(mapped.error()));
    return {mapped->as_bytes().to_vector(), path};
  }

  PyObject* read = PyObject_GetAttrString(obj.ptr(), "read");
  if (read == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    if (path) raise_type_error(naming_path(fmt::format("{}: {}", kNoInputKindText, not_a_file_text(*path)), *path));
    raise_type_error(kNoInputKindText);
  }
  const nb::object read_fn = nb::steal(read);
  std::optional<nb::object> position;
  if (PyObject* pos = PyObject_CallMethod(obj.ptr(), "tell", nullptr); pos != nullptr) {
    nb::object p = nb::steal(pos);
    if (PyLong_Check(pos)) {
      const int negative = PyObject_RichCompareBool(pos, nb::int_(0).ptr(), Py_LT);
      if (negative == 0) position = p;
      if (negative < 0) PyErr_Clear();
    }
  } else {
    PyErr_Clear();
  }
  PyObject* content = PyObject_CallNoArgs(read_fn.ptr());
  if (content == nullptr) throw nb::python_error();
  const nb::object content_obj = nb::steal(content);
  // bytes, or any sequence of ints 0 to 255.
  Bytes bytes;
  if (auto copied = copy_buffer_bytes(content_obj, BufferItems::UnsignedBytes)) {
    bytes = std::move(*copied);
  } else {
    bytes = extract_int_sequence<std::uint8_t>(content_obj, nullptr);
  }
  if (position) {
    if (PyObject* r = PyObject_CallMethod(obj.ptr(), "seek", "O", position->ptr()); r != nullptr) {
      Py_DECREF(r);
    } else {
      PyErr_Clear();
    }
  }
  std::optional<std::string> named;
  if (PyObject* name = PyObject_GetAttrString(obj.ptr(), "name"); name != nullptr) {
    const nb::object name_obj = nb::steal(name);
    if (PyUnicode_Check(name)) {
      Py_ssize_t n = 0;
      if (const char* s = PyUnicode_AsUTF8AndSize(name, &n); s != nullptr) {
        std::string p(s, static_cast<std::size_t>(n));
        if (is_regular_file(p)) named = std::move(p);
      } else {
        PyErr_Clear();
      }
    }
  } else {
    PyErr_Clear();
  }
  return {std::move(bytes), std::move(named)};
}

std::shared_ptr<PDFDocument> open_document_from_input(nb::handle data, const std::string& password, bool caching,
                                                      bool fallback) {
  auto held = HeldBuffer::get(data, BufferItems::UnsignedBytes);
  if (!held) raise_type_error("data must be a bytes-like object");
  const std::size_t capacity = cache_capacity_for(caching);
  Result<std::shared_ptr<PDFDocument>> doc;
  // The parse (cross references, a recovery scan of a damaged file, the
  // security handler) runs without the interpreter lock, on bytes nobody
  // can change meanwhile: an immutable buffer or a private copy.
  if (is_immutable(held->view(), data.ptr())) {
    const auto* p = static_cast<const std::uint8_t*>(held->view().buf);
    const auto size = static_cast<std::size_t>(held->view().len);
    // The owner releases the buffer from here on (made first: if making it
    // fails, `held` still releases the buffer). Kept here too, so that when
    // the document does not open the buffer goes on this thread with the
    // lock held.
    auto owner = std::make_shared<PyBufferOwner>(nullptr);
    owner->view = held->release();
    SharedBytes bytes = SharedBytes::view(p, size, owner);
    const Unlocked unlocked;
    doc = PDFDocument::new_from_bytes_with_cache_and_fallback(std::move(bytes), password, capacity, fallback);
  } else {
    Bytes copy = held->copy();
    held.reset();
    const Unlocked unlocked;
    doc = PDFDocument::new_with_cache_inner(PdfBytes::owned(std::move(copy)), password, capacity, fallback);
  }
  if (!doc) raise_value_error("Failed to parse PDF", doc.error());
  return std::move(*doc);
}

std::shared_ptr<PDFDocument> open_document_from_path(const std::string& path, const std::string& password,
                                                     bool caching, bool fallback) {
  PdfBytes::MapStage stage = PdfBytes::MapStage::Open;
  Result<PdfBytes> mapped = fail(PdfError::decode(""));
  Result<std::shared_ptr<PDFDocument>> doc = fail(PdfError::decode(""));
  {
    // Mapping and parsing need no Python object.
    const Unlocked unlocked;
    mapped = PdfBytes::map_file(path, stage);
    if (mapped) doc = PDFDocument::new_with_cache_inner(std::move(*mapped), password, cache_capacity_for(caching), fallback);
  }
  if (!mapped) {
    const char* what = stage == PdfBytes::MapStage::Open ? "Failed to open PDF: " : "Failed to mmap PDF: ";
    raise_value_error(naming_path(what + map_failure_text(mapped.error(), stage), path));
  }
  if (!doc) raise_value_error("Failed to parse PDF", doc.error());
  return std::move(*doc);
}

engine::ExtractOptions build_extract_options_with_rotation(const std::string& password,
                                                           std::optional<std::vector<std::size_t>> page_numbers,
                                                           std::size_t maxpages, bool caching,
                                                           std::optional<LAParams> laparams, std::int64_t rotation) {
  engine::ExtractOptions o;
  o.password = password;
  o.page_numbers = std::move(page_numbers);
  o.maxpages = maxpages;
  o.caching = caching;
  o.laparams = laparams.value_or(LAParams{});
  o.rotation = rotation;
  o.xobj_trace = engine::xobj_trace_from_environment();
  return o;
}

}  // namespace quarnel::py
