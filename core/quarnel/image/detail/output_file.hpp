// One exported file being written: created or truncated with mode 0666
// (before the umask), written through a buffer, closed explicitly so that a
// failed close is reported. Every system failure is PdfError::Io; what was
// written before it stays in the file.
#pragma once

#include <filesystem>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel::image::detail {

class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<void> write(ByteView bytes);
  // Flushes the buffer and closes the file.
  Result<void> close();

 private:
  explicit OutputFile(int fd) noexcept : fd_(fd) {}
  Result<void> flush();

  int fd_ = -1;
  Bytes buffer_;
};

}  // namespace quarnel::image::detail
