// The whole file of an opened document. Either an owned copy made for the
// document, or a shared view of storage that cannot change under us (a
// read-only memory map of the file, an immutable host buffer) kept alive by
// its owner for as long as any slice of it lives. Stream data are slices of
// this buffer, so the file bytes are never copied once held.
#pragma once

#include <cstddef>
#include <string>

#include "quarnel/error.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class PdfBytes {
 public:
  enum class Kind : std::uint8_t { Owned, Shared };

  PdfBytes() = default;
  static PdfBytes owned(Bytes bytes) { return PdfBytes(Kind::Owned, SharedBytes::adopt(std::move(bytes))); }
  static PdfBytes owned_copy(ByteView bytes) { return PdfBytes(Kind::Owned, SharedBytes::copy(bytes)); }
  // The caller vouches that the storage behind `buffer` is immutable.
  static PdfBytes shared(SharedBytes buffer) noexcept { return PdfBytes(Kind::Shared, std::move(buffer)); }
  // Maps the whole file read-only; the mapping is released with the last slice.
  // An empty file gives an empty buffer. Failures are io errors: a folder
  // fails with "is a directory", any other file that is not a regular file
  // with "invalid argument".
  static Result<PdfBytes> map_file(const std::string& path);
  // As map_file, telling callers that report the two failures differently
  // whether the file could not be opened or could not be mapped (a failed
  // status query or a file that is not a regular file counts as mapping).
  enum class MapStage : std::uint8_t { Open, Map };
  static Result<PdfBytes> map_file(const std::string& path, MapStage& failed_at);

  Kind kind() const noexcept { return kind_; }
  const SharedBytes& as_bytes() const noexcept { return buf_; }
  ByteView as_slice() const noexcept { return buf_.span(); }
  std::size_t len() const noexcept { return buf_.size(); }

 private:
  PdfBytes(Kind k, SharedBytes b) noexcept : kind_(k), buf_(std::move(b)) {}

  Kind kind_ = Kind::Owned;
  SharedBytes buf_;
};

}  // namespace quarnel
