// The one boundary between core errors and Python exceptions. Every
// PdfError that reaches Python passes through here, with the text of the
// operation that met it:
// - the extraction functions use core_error_to_py / raise_core_error: the
//   not-implemented error becomes the outside package's
//   pdfminer.pdfexceptions.PDFNotImplementedError with the error's own text,
//   every other error a ValueError "{context}: {message}";
// - every other operation uses raise_value_error(context, err): always a
//   ValueError "{context}: {message}" (a not-implemented error included).
//   The asynchronous page stream is one of these: a page that fails there
//   is a ValueError "Failed to extract pages: {message}" whatever its kind,
//   where extract_pages raises PDFNotImplementedError for the same page.
//   Its worker builds the text without the interpreter lock
//   (context_error_text) and the exception once it holds it
//   (value_error_object);
// - the parser classes use ps_exception (PSEOF, PSSyntaxError);
// - the CMap loader raises KeyError for a map it cannot find and ValueError
//   for one it cannot read, with texts of its own.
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

// "{context}: {message}"; needs no interpreter lock.
std::string context_error_text(std::string_view context, const PdfError& err);
// A ValueError carrying `text` (bytes that are not UTF-8 shown as U+FFFD),
// ready to be raised or handed to a future; never fails.
nb::object value_error_object(std::string_view text);

// Adds `note` to the exception's notes (BaseException.add_note), which
// tracebacks show after its text: a hint for the reader that leaves str(exc),
// which callers may match, as it was. Python 3.10 has no notes, and there
// nothing is added; a note that cannot be added is left out.
void add_exception_note(nb::handle exc, std::string_view note);
// Sets `exc` as the pending exception and throws nb::python_error.
[[noreturn]] void raise_exception_object(nb::handle exc);
// core_error_to_py, raised.
[[noreturn]] void raise_core_error(const char* context, const PdfError& err);
// ValueError "{context}: {message}".
[[noreturn]] void raise_value_error(std::string_view context, const PdfError& err);
// An exception of that class with a fixed text (bytes that are not UTF-8
// shown as U+FFFD).
[[noreturn]] void raise_value_error(std::string_view text);
[[noreturn]] void raise_type_error(std::string_view text);
[[noreturn]] void raise_key_error(std::string_view text);
[[noreturn]] void raise_runtime_error(std::string_view text);

}  // namespace quarnel::py
