/*
 * Builds buffers that pair a data pointer and length with a shared owner. A copy adopts a fresh
 * vector, and a slice holds the same owner, so the storage outlives the parent buffer.
 */
#include "quarnel/utils/bytes.hpp"

#include <algorithm>

namespace quarnel {

SharedBytes SharedBytes::adopt(Bytes&& bytes) {
  auto owner = std::make_shared<const Bytes>(std::move(bytes));
  SharedBytes out;
  out.data_ = owner->data();
  out.size_ = owner->size();
  out.owner_ = std::move(owner);
  return out;
}

SharedBytes SharedBytes::copy(ByteView bytes) { return adopt(Bytes(bytes.begin(), bytes.end())); }

SharedBytes SharedBytes::view(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner) noexcept {
  SharedBytes out;
  out.data_ = data;
  out.size_ = size;
  out.owner_ = std::move(owner);
  return out;
}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const noexcept {
  SharedBytes out;
  out.owner_ = owner_;
  // Clamped first so size_ - start cannot wrap: offset 12 into 10 bytes gives start 10, length 0.
  std::size_t start = std::min(offset, size_);
  out.data_ = data_ == nullptr ? nullptr : data_ + start;
  out.size_ = std::min(length, size_ - start);
  return out;
}

}  // namespace quarnel
