// The one translation of core errors into Python exceptions. The
// not-implemented error becomes the outside package's
// pdfminer.pdfexceptions.PDFNotImplementedError with the error's own text;
// every other error a ValueError "{context}: {message}". The outside package
// is imported at every use (Python's module table is the only cache); when
// it, the module or the class is unavailable, or the class call fails, a
// ValueError with the same message takes its place. Call with the
// interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include "quarnel/error.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// An exception object, ready to be raised; never fails.
nb::object core_error_to_py(const char* context, const PdfError& err);
// An instance of pdfminer.psexceptions.<class_name>(message), or ValueError.
nb::object ps_exception(const char* class_name, const std::string& message);
// An instance of pdfminer.pdfexceptions.<class_name>(message), or ValueError.
nb::object pdf_exception(const char* class_name, const std::string& message);

// Sets `exc` as the pending exception and throws nb::python_error.
[[noreturn]] void raise_exception_object(nb::handle exc);
// core_error_to_py, raised.
[[noreturn]] void raise_core_error(const char* context, const PdfError& err);

}  // namespace quarnel::py
