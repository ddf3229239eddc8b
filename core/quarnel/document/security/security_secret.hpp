// Buffers for passwords and keys. `SecretBytes` is a byte vector whose
// storage is wiped with OPENSSL_cleanse whenever it is released (destruction,
// reallocation on growth, shrink), so no key or password outlives its owner in
// freed memory. `wipe` clears storage that is not owned by such a vector.
// Nothing here ever formats its content: secrets must not reach an error
// message, a log line or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "quarnel/utils/bytes.hpp"

namespace quarnel {

template <class T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const CleansingAllocator&, const CleansingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

inline SecretBytes to_secret(ByteView b) { return SecretBytes(b.begin(), b.end()); }
inline ByteView view_of(const SecretBytes& b) noexcept { return {b.data(), b.size()}; }

// Clears a string's whole capacity (not only its size) before it is dropped.
template <class CharT>
void wipe(std::basic_string<CharT>& s) noexcept {
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size() * sizeof(CharT));
  s.clear();
}

inline void wipe(Bytes& b) noexcept {
  OPENSSL_cleanse(b.data(), b.capacity());
  b.clear();
}

}  // namespace quarnel
