// Where writing devices (the tag extractor, the converters) send their output.
// The core never knows what is behind a sink: a memory buffer, a file, or the
// Python layer's writer onto a file-like object. A sink reports failures as
// PdfError values; devices decide whether to pass them on or absorb them.
#pragma once

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte of `bytes` or reports why it could not. An empty
  // buffer may be written as no call at all.
  virtual Result<void> write_all(ByteView bytes) = 0;
  // Pushes buffered output on to its destination; nothing when unbuffered.
  virtual Result<void> flush() = 0;
};

// A sink that keeps everything in memory (whole-document text, tests).
class MemorySink final : public ByteSink {
 public:
  Result<void> write_all(ByteView bytes) override {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void> flush() override { return {}; }
  const Bytes& data() const noexcept { return data_; }
  Bytes take() noexcept { return std::move(data_); }

 private:
  Bytes data_;
};

}  // namespace quarnel
