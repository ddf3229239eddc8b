// Byte types shared by the whole core. `Bytes` is an owned byte vector,
// `ByteView` a borrowed one, and `SharedBytes` an immutable, reference-counted
// buffer whose slices share the same storage. Whoever supplies the storage
// (a vector, a memory map, a host-language buffer) hands in an owner whose
// release frees it; the owner's destructor runs on whatever thread drops the
// last reference, so it must be safe to run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class SharedBytes {
 public:
  SharedBytes() noexcept = default;

  // Takes ownership of the vector without copying its bytes.
  static SharedBytes adopt(Bytes&& bytes);
  // Makes a private copy.
  static SharedBytes copy(ByteView bytes);
  // Views storage kept alive by `owner`; the bytes must stay unchanged for as
  // long as the owner lives.
  static SharedBytes view(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner) noexcept;

  // A slice sharing the same storage. Out-of-range requests are clamped to the
  // buffer, so a slice never reads outside it.
  SharedBytes slice(std::size_t offset, std::size_t length) const noexcept;
  SharedBytes slice_from(std::size_t offset) const noexcept { return slice(offset, size_); }

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  ByteView span() const noexcept { return {data_, size_}; }
  operator ByteView() const noexcept { return span(); }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  Bytes to_vector() const { return Bytes(begin(), end()); }

  // True when both refer to the same storage (not merely equal bytes).
  bool shares_storage_with(const SharedBytes& other) const noexcept { return owner_ == other.owner_; }
  long use_count() const noexcept { return owner_.use_count(); }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarnel
