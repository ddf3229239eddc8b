/*
 * Turns core errors and plain texts into Python exceptions in two steps. The makers return an
 * exception object and clear the failures they meet on the way, so no Python error is left
 * pending. The raisers set the pending exception and throw nb::python_error, which carries it
 * through C++ frames back to the interpreter. raise_core_error joins the two: it makes the object,
 * then raises it.
 */
#include "errors.hpp"

#include <Python.h>

#include <string>
#include <string_view>

namespace quarnel::py {

namespace {

nb::object value_error(std::string_view message) {
  // With "replace", malformed UTF-8 does not fail the decoding. The length is passed because a
  // string_view need not end in NUL.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) {
    PyErr_Clear();
    text = PyUnicode_FromString("");
  }
  PyObject* exc = PyObject_CallOneArg(PyExc_ValueError, text);
  Py_XDECREF(text);
  if (exc == nullptr) {
    // Only memory exhaustion gets here; hand back whatever is pending.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    // PyErr_Fetch clears the pending error and hands over three references. Normalizing makes
    // value a real exception instance; type and tb are released here, and value's reference passes
    // to the result.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return nb::steal(value);
  }
  return nb::steal(exc);
}

nb::object outside_exception(const char* module, const char* class_name, const std::string& message) {
  PyObject* mod = PyImport_ImportModule(module);
  if (mod == nullptr) {
    // The failed import leaves an error pending, which must go before further Python calls are
    // made for the replacement.
    PyErr_Clear();
    return value_error(message);
  }
  PyObject* cls = PyObject_GetAttrString(mod, class_name);
  Py_DECREF(mod);
  if (cls == nullptr) {
    PyErr_Clear();
    return value_error(message);
  }
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  // A null text skips the call, so both failures end in the one fallback below.
  PyObject* exc = text != nullptr ? PyObject_CallOneArg(cls, text) : nullptr;
  Py_XDECREF(text);
  Py_DECREF(cls);
  if (exc == nullptr) {
    PyErr_Clear();
    return value_error(message);
  }
  return nb::steal(exc);
}

[[noreturn]] void raise_with_text(PyObject* type, std::string_view text) {
  PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (value != nullptr) {
    PyErr_SetObject(type, value);
    Py_DECREF(value);
  }
  // If the decoding failed, its own error is pending instead, so there is an exception to throw
  // either way.
  throw nb::python_error();
}

}  // namespace

std::string os_error_text(const PdfError& err) {
  std::string text = err.message();
  constexpr std::string_view prefix = "io error: ";
  // Only an I/O error loses the prefix: "io error: No such file" becomes "No such file". Other
  // kinds keep their message even if it starts the same way.
  if (err.kind() == PdfErrorKind::Io && text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

nb::object ps_exception(const char* class_name, const std::string& message) {
  return outside_exception("pdfminer.psexceptions", class_name, message);
}

nb::object pdf_exception(const char* class_name, const std::string& message) {
  return outside_exception("pdfminer.pdfexceptions", class_name, message);
}

std::string context_error_text(std::string_view context, const PdfError& err) {
  std::string text(context);
  text += ": ";
  text += err.message();
  return text;
}

nb::object value_error_object(std::string_view text) { return value_error(text); }

nb::object core_error_to_py(const char* context, const PdfError& err) {
  // The context is left out here; it appears only in the ValueError below.
  if (err.kind() == PdfErrorKind::NotImplemented) return pdf_exception("PDFNotImplementedError", err.message());
  return value_error(context_error_text(context, err));
}

void add_exception_note(nb::handle exc, std::string_view note) {
#if PY_VERSION_HEX >= 0x030B0000
  PyObject* text = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
  PyObject* done = text != nullptr ? PyObject_CallMethod(exc.ptr(), "add_note", "O", text) : nullptr;
  Py_XDECREF(text);
  if (done == nullptr) {
    // The exception itself is what matters; only memory exhaustion gets here.
    PyErr_Clear();
  }
  Py_XDECREF(done);
#else
  (void)exc;
  (void)note;
#endif
}

void raise_exception_object(nb::handle exc) {
  if (PyExceptionInstance_Check(exc.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  } else {
    // An object that is not an exception becomes the argument of a ValueError.
    PyErr_SetObject(PyExc_ValueError, exc.ptr());
  }
  throw nb::python_error();
}

void raise_core_error(const char* context, const PdfError& err) {
  const nb::object exc = core_error_to_py(context, err);
  raise_exception_object(exc);
}

}  // namespace quarnel::py

namespace quarnel::py {

void raise_value_error(std::string_view context, const PdfError& err) {
  raise_with_text(PyExc_ValueError, context_error_text(context, err));
}

void raise_value_error(std::string_view text) { raise_with_text(PyExc_ValueError, text); }

void raise_type_error(std::string_view text) { raise_with_text(PyExc_TypeError, text); }

void raise_key_error(std::string_view text) { raise_with_text(PyExc_KeyError, text); }

void raise_runtime_error(std::string_view text) { raise_with_text(PyExc_RuntimeError, text); }

}  // namespace quarnel::py
