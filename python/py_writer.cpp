#include "py_writer.hpp"

#include <memory>
#include <new>
#include <system_error>

#include "interpreter_lock.hpp"

namespace quarnel::py {

namespace {

PdfError io_error() { return PdfError::io(std::make_error_code(std::errc::io_error)); }

}  // namespace

PyWriter::~PyWriter() {
  // The last reference may go on any thread; Python objects die under the
  // lock, or are left to the end of the process once it cannot be taken.
  const LockedUnlessExiting locked;
  if (!locked) {
    (void)outfp_.release();
    (void)pending_.release();
    return;
  }
  pending_.reset();
  outfp_.reset();
}

void PyWriter::release() {
  nb::object old = std::move(outfp_);  // dropping it may run Python code
}

PdfError PyWriter::keep(nb::python_error& e) {
  if (!pending_) {
    try {
      pending_ = std::make_unique<nb::python_error>(std::move(e));
    } catch (const std::bad_alloc&) {
      // Out of memory: the error is lost, the write still fails.
    }
  }
  return io_error();
}

void PyWriter::start_call() { pending_.reset(); }

Result<void> PyWriter::write_all(ByteView bytes) {
  if (bytes.empty()) return {};
  const LockedUnlessExiting locked;
  if (!locked) return fail(io_error());
  if (pending_ || !outfp_.is_valid()) return fail(io_error());
  try {
    nb::bytes data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    outfp_.attr("write")(data);
    return {};
  } catch (nb::python_error& e) {
    return fail(keep(e));
  }
}

Result<void> PyWriter::flush() {
  const LockedUnlessExiting locked;
  if (!locked) return fail(io_error());
  if (pending_) return fail(io_error());
  if (!outfp_.is_valid()) return {};
  nb::object method;
  try {
    method = outfp_.attr("flush");
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_AttributeError)) return {};
    return fail(keep(e));
  }
  try {
    method();
    return {};
  } catch (nb::python_error& e) {
    return fail(keep(e));
  }
}

void PyWriter::raise_pending() {
  if (!pending_) return;
  nb::python_error e = std::move(*pending_);
  pending_.reset();
  throw e;
}

}  // namespace quarnel::py
