#include "py_writer.hpp"

#include <system_error>

namespace quarnel::py {

namespace {

PdfError io_error() { return PdfError::io(std::make_error_code(std::errc::io_error)); }

}  // namespace

PyWriter::~PyWriter() {
  // The last reference may go on any thread; Python objects die under the lock.
  nb::gil_scoped_acquire gil;
  pending_.reset();
  outfp_.reset();
}

void PyWriter::release() {
  nb::object old = std::move(outfp_);  // dropping it may run Python code
}

PdfError PyWriter::absorb(nb::python_error& e) {
  if (!pending_ && (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit))) pending_.emplace(std::move(e));
  return io_error();
}

Result<void> PyWriter::write_all(ByteView bytes) {
  if (bytes.empty()) return {};
  nb::gil_scoped_acquire gil;
  if (pending_ || !outfp_.is_valid()) return fail(io_error());
  try {
    nb::bytes data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    outfp_.attr("write")(data);
    return {};
  } catch (nb::python_error& e) {
    return fail(absorb(e));
  }
}

Result<void> PyWriter::flush() {
  nb::gil_scoped_acquire gil;
  if (pending_) return fail(io_error());
  if (!outfp_.is_valid()) return {};
  nb::object method;
  try {
    method = outfp_.attr("flush");
  } catch (nb::python_error& e) {
    // No flush (AttributeError) or a lookup that fails: nothing to flush.
    (void)absorb(e);
    return {};
  }
  try {
    method();
    return {};
  } catch (nb::python_error& e) {
    return fail(absorb(e));
  }
}

void PyWriter::raise_pending() {
  if (!pending_) return;
  nb::python_error e = std::move(*pending_);
  pending_.reset();
  throw e;
}

}  // namespace quarnel::py
