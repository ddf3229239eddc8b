// An immutable array of trivially copyable values behind one pointer, shared
// by reference counting: the storage of SharedText and ColorComponents.
//
// Layout objects carry several of these each (font name, tag, colour-space
// names, colours), and pages hold tens of thousands of layout objects, so
// the handle is one pointer wide: the count and the length live in the
// block, in front of the values. Counting is atomic, so copies may live on
// different threads. The empty array has no block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace quarnel::layout::detail {

template <class T>
class SharedBlock {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SharedBlock() noexcept = default;
  explicit SharedBlock(std::span<const T> values) {
    if (values.empty()) return;
    void* mem = ::operator new(kHeader + values.size_bytes());
    header_ = ::new (mem) Header{{1}, values.size()};
    std::memcpy(static_cast<std::byte*>(mem) + kHeader, values.data(), values.size_bytes());
  }
  SharedBlock(const SharedBlock& o) noexcept : header_(o.header_) {
    if (header_ != nullptr) header_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBlock(SharedBlock&& o) noexcept : header_(std::exchange(o.header_, nullptr)) {}
  SharedBlock& operator=(SharedBlock o) noexcept {
    std::swap(header_, o.header_);
    return *this;
  }
  ~SharedBlock() { drop(); }

  const T* data() const noexcept {
    return header_ == nullptr ? nullptr
                              : reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(header_) + kHeader);
  }
  std::size_t size() const noexcept { return header_ == nullptr ? 0 : header_->size; }
  std::span<const T> values() const noexcept { return {data(), size()}; }
  bool same_block(const SharedBlock& o) const noexcept { return header_ == o.header_; }

 private:
  struct Header {
    std::atomic<std::size_t> refs;
    std::size_t size;
  };
  // The values start at the first multiple of their alignment after the
  // header (16 bytes for every type used here).
  static constexpr std::size_t kHeader = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  void drop() noexcept {
    if (header_ != nullptr && header_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      header_->~Header();
      ::operator delete(static_cast<void*>(header_));
    }
    header_ = nullptr;
  }

  Header* header_ = nullptr;
};

}  // namespace quarnel::layout::detail
