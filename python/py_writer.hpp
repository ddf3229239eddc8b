// PyWriter: the byte sink of the converters and the tag extractor when
// Python drives them. Every buffer goes, as one `bytes` object, to one call
// of the target's `write` method, in the order and pieces the writer sends;
// nothing is buffered or validated, and the value `write` returns is
// ignored. `flush` calls the target's `flush` when it has one.
//
// A Python exception raised by `write` fails the write, and the writer
// keeps the first one: nothing more is sent to the target (the rest of the
// call's output is skipped, which also stops a long render), and the
// binding method that drove the core call raises it once that call is done
// (raise_pending), so that a target that cannot take the output (a text
// stream, whose `write` refuses bytes; a full disk) fails the call that
// wrote instead of losing the output unseen. The next method call starts
// afresh (start_call). A `flush` that raises is kept the same way: a
// buffered file learns of a full disk only when it flushes, and
// `sys.stdout.buffer` is never closed by the caller, so the flush is the
// one place the loss can be seen. Once an error is kept, `flush` is not
// called, so the first error wins. A target without `flush` (its lookup
// raises AttributeError) has nothing to flush.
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

  // Drops an error kept from an earlier call that ended without raising it
  // (one that failed for another reason first). Call at the start of every
  // method that writes, with the interpreter lock held.
  void start_call();

  // Raises the error kept from a write or a flush, if any, and forgets it. Call with the interpreter lock held.
  void raise_pending();

 private:
  // Keeps `e` unless an error is kept already; returns the I/O error.
  PdfError keep(nb::python_error& e);

  nb::object outfp_;
  // On the heap, so that it can be left to the end of the process when the
  // interpreter can no longer take it back.
  std::unique_ptr<nb::python_error> pending_;
};

}  // namespace quarnel::py
