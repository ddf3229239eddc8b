// The one boundary between core errors and Python exceptions. Every
// PdfError that reaches Python passes through here, with the text of the
// operation that met it:
// - the extraction functions use core_error_to_py / raise_core_error: the
//   not-implemented error becomes the outside package's
//   pdfminer.pdfexceptions.PDFNotImplementedError with the error's own text,
//   every other error a ValueError "{context}: {message}";
// - every other operation uses raise_value_error(context, err): always a
//   ValueError "{context}: {message}" (a not-implemented error included);
// - the parser classes use ps_exception (PSEOF, PSSyntaxError).
// The outside package is imported at every use (Python's module table is the
// only cache); when it, the module or the class is unavailable, or the class
// call fails, a ValueError with the same message takes its place. Call with
// the interpreter lock held.
#pragma once

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "quarnel/error.hpp"

namespace quarnel::py {

namespace nb = nanobind;

// The operating system's description an I/O error carries ("No such file or
// directory (os error 2)"); the message of any other error.
std::string os_error_text(const PdfError& err);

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
// ValueError "{context}: {message}".
[[noreturn]] void raise_value_error(std::string_view context, const PdfError& err);
// A ValueError or TypeError with a fixed text.
[[noreturn]] void raise_value_error(std::string_view text);
[[noreturn]] void raise_type_error(std::string_view text);

}  // namespace quarnel::py
