// Replaces the global operator new and delete of a test program with
// malloc-backed versions that count allocations while an AllocationCounter
// is alive, to show that a path allocates nothing. Include it in exactly one
// source file of a test program; the other tests of the program are
// unaffected because nothing is counted outside a counter's lifetime.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quarnel::testing {

inline std::atomic<bool> g_counting{false};
inline std::atomic<std::size_t> g_allocations{0};

inline void* counted_alloc(std::size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}

class AllocationCounter {
 public:
  AllocationCounter() {
    g_allocations = 0;
    g_counting = true;
  }
  ~AllocationCounter() { g_counting = false; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const { return g_allocations.load(); }
};

}  // namespace quarnel::testing

void* operator new(std::size_t n) {
  if (void* p = quarnel::testing::counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too (std::stable_sort's buffer), so that everything the
// replaced deletes free came from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return quarnel::testing::counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return quarnel::testing::counted_alloc(n); }
// GCC sees these deletes inlined after the library's operator new and warns
// of a mismatch; every operator new above allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
