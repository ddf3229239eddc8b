// The _quarnel module: identity, registration order and the constants the
// module body adds itself. Nothing runs at import beyond registration (of
// the attributes, and of an exit hook and a fork hook with the interpreter)
// and making what the C library would otherwise make when memory has run
// out (prepare_for_running_out_of_memory): no thread is started and no file
// is read.
//
// The module object is made once per process and kept: the classes it
// registers with the binding layer, the interning tables and the cached
// type objects are process-wide and cannot be made a second time, so a
// repeated initialisation (an import after sys.modules forgot the module,
// importlib's module_from_spec) hands back the same module, and a module
// body that failed is not run again. Only the main interpreter may import
// it: the module takes the interpreter lock from its own threads through
// the main interpreter's thread states, so an import from a second
// interpreter is refused with ImportError.
#include <Python.h>
#include <execinfo.h>

#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "bindings.hpp"
#include "interpreter_lock.hpp"
#include "quarnel/utils/text.hpp"

namespace nb = nanobind;

namespace {

// decode_text of the byte values 0 to 255, except that position 0x16 holds
// U+0017 where decode_text gives U+0016: the Python-facing table keeps the
// value its callers index by, while decode_text itself keeps ISO 32000's
// identity mapping of the control bytes.
std::string pdfdoc_encoding_constant() {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const quarnel::ByteView all(bytes);
  std::string text = quarnel::decode_text(all.first(0x16));
  text += '\x17';
  text += quarnel::decode_text(all.subspan(0x17));
  return text;
}

// An exception that leaves work which ran out of memory can pass through a
// frame of the C library on its way to its handler: std::call_once runs its
// function inside pthread_once, and the library builds a document's page
// index and loads each font that way. Unwinding such a frame makes the C
// library load its own link to the unwinder (libgcc_s) the first time, which
// takes memory, and ends the process ("libgcc_s.so.1 must be installed for
// unwinding to work") when there is none: with an address-space limit just
// above what the process uses, most runs that ran out of memory while
// indexing a document's pages ended so. backtrace() makes the same link, so
// it is made here, once, while memory is there; the C library keeps it for
// the process's life.
//
// The same for the importing thread's (mostly the main thread's) part of the
// C++ runtime's thread-local data: the C library makes it at the thread's
// first use of it, the first exception thrown on the thread, and ends the
// process when it has no memory for it ("cannot allocate memory for
// thread-local data"). The library's own threads make theirs when they start
// (engine/page_pool.hpp).
void prepare_for_running_out_of_memory() noexcept {
  void* frame = nullptr;
  static_cast<void>(::backtrace(&frame, 1));
  // Read into a volatile: the runtime declares the function pure, and a call
  // whose result goes unused would be left out.
  [[maybe_unused]] const volatile int handled = std::uncaught_exceptions();
}

// The module body, in registration order; the first failure ends it.
void fill_module(nb::module_& m) {
  m.attr("__version__") = QUARNEL_VERSION;
  // Order: version, LAParams, the tolerant casts, then the codecs.
  quarnel::py::register_laparams(m);
  quarnel::py::register_tolerant_casts(m);
  quarnel::py::register_codecs(m);
  // The document, parser and name classes, then the name functions.
  quarnel::py::register_resource_manager(m);
  quarnel::py::register_name_classes(m);
  quarnel::py::register_parser_classes(m);
  quarnel::py::register_document_classes(m);
  quarnel::py::register_number_tree(m);
  quarnel::py::register_name_functions(m);
  const std::string pdfdoc = pdfdoc_encoding_constant();
  m.attr("PDFDocEncoding") = nb::str(pdfdoc.data(), pdfdoc.size());
  m.attr("INF") = nb::int_(2147483647);
  m.attr("MATRIX_IDENTITY") = nb::make_tuple(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  quarnel::py::register_keyword_constants(m);
  quarnel::py::register_fonts_and_cmaps(m);
  quarnel::py::register_image_writer(m);
  // Then the layout classes, the converter classes and streams; then the
  // synchronous extraction functions.
  quarnel::py::register_layout_classes(m);
  quarnel::py::register_converters(m);
  // The stream functions: extract_pages_async, then the words function.
  quarnel::py::register_async_stream(m);
  quarnel::py::register_word_function(m);
  quarnel::py::register_extraction_functions(m);
  quarnel::py::register_table_functions(m);
  quarnel::py::register_repair_function(m);
  quarnel::py::register_utilities(m);
  quarnel::py::register_page_memory_diagnostic(m);
  // No attribute: the interpreter's exit and fork hooks that decide how the
  // module's threads take the interpreter lock back (interpreter_lock.hpp).
  quarnel::py::install_exit_gate();
}

// A non-negative size: a repeated import calls the init function again
// (which returns the kept module) rather than copying a saved dictionary
// into a new module object.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_quarnel", "Python module for quarnel PDF library.", 0, nullptr, nullptr, nullptr,
    nullptr, nullptr};

// Both are set once and never released.
PyObject* g_module = nullptr;          // the complete module
PyObject* g_binding_anchor = nullptr;  // the binding layer's state, kept like the module
bool g_body_failed = false;

// The binding layer anchors its state in the dictionary of a module it did
// not create itself; the anchor is kept here instead, so the module's
// attributes are exactly those of its body.
bool take_binding_anchor(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  PyObject* anchor = PyDict_GetItemString(dict, "__nanobind_internals__");
  if (anchor == nullptr) return true;
  g_binding_anchor = Py_NewRef(anchor);
  return PyDict_DelItemString(dict, "__nanobind_internals__") == 0;
}

PyObject* import_error(const char* text) {
  PyErr_SetString(PyExc_ImportError, text);
  return nullptr;
}

}  // namespace

PyMODINIT_FUNC PyInit__quarnel() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    return import_error("_quarnel can only be imported by the main interpreter");
  }
  if (g_module != nullptr) return Py_NewRef(g_module);
  if (g_body_failed) return import_error("_quarnel failed to initialise earlier in this process");
  prepare_for_running_out_of_memory();
  PyObject* module = PyModule_Create(&g_definition);
  if (module == nullptr) return nullptr;
  if (!nb::register_module(module) || !take_binding_anchor(module)) {
    g_body_failed = true;
    Py_DECREF(module);
    return nullptr;
  }
  try {
    nb::module_ m = nb::borrow<nb::module_>(module);
    // Interned keywords and literals, the cached layout types and what they
    // hold live until the process ends by design; the binding layer's exit
    // check would list them all as leaks.
    nb::set_leak_warnings(false);
    fill_module(m);
    g_module = Py_NewRef(module);
    return module;
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "_quarnel: unexpected failure while initialising");
  }
  g_body_failed = true;
  Py_DECREF(module);
  return nullptr;
}
