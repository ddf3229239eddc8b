// PyWriter: the byte sink of the converters and the tag extractor when
// Python drives them. Every buffer goes, as one `bytes` object, to one call
// of the target's `write` method, in the order and pieces the writer sends;
// nothing is buffered or validated, and the value `write` returns is
// ignored. `flush` calls the target's `flush` when it has one.
//
// A Python exception raised by `write` or `flush` is cleared and reported
// as an I/O error, which every caller drops: the piece is lost and the
// render goes on. KeyboardInterrupt and SystemExit are the exception: the
// writer keeps the first one, sends nothing more to the target, and the
// binding method that drove the render raises it once the core call is
// done (raise_pending), so a long render can still be stopped.
//
// Every call into Python takes the interpreter lock (it is normally held
// already: converters run under it); once the interpreter's exit has begun
// on another thread, writes fail and the Python objects are left to the end
// of the process (interpreter_lock.hpp). The objects that own a writer take
// part in cycle collection through it, so a target that refers back to its
// converter does not keep both alive for ever.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "quarnel/device/byte_sink.hpp"

namespace quarnel::py {

namespace nb = nanobind;

class PyWriter final : public ByteSink {
 public:
  explicit PyWriter(nb::object outfp) : outfp_(std::move(outfp)) {}
  PyWriter(const PyWriter&) = delete;
  PyWriter& operator=(const PyWriter&) = delete;
  ~PyWriter() override;

  Result<void> write_all(ByteView bytes) override;
  Result<void> flush() override;

  const nb::object& outfp() const noexcept { return outfp_; }

  // Drops the target (the cycle collector breaking a cycle through it);
  // later writes fail and flushes do nothing.
  void release();

  // Raises the KeyboardInterrupt or SystemExit kept from a write or flush,
  // if any, and forgets it. Call with the interpreter lock held.
  void raise_pending();

 private:
  // Keeps a stop request, clears any other error; returns the I/O error.
  PdfError absorb(nb::python_error& e);

  nb::object outfp_;
  // On the heap, so that it can be left to the end of the process when the
  // interpreter can no longer take it back.
  std::unique_ptr<nb::python_error> pending_;
};

}  // namespace quarnel::py
