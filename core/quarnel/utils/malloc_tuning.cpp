#include "quarnel/utils/malloc_tuning.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace quarnel {

void adapt_malloc_thresholds() noexcept {
#if defined(__GLIBC__)
  static const bool adapted = [] {
    void* block = std::malloc(std::size_t{4} << 20);
    // Keeps the compiler from removing the pair as an unused allocation.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    return true;
  }();
  (void)adapted;
#endif
}

void reserve_thread_heap(std::size_t touch) noexcept {
#if defined(__GLIBC__)
  // Below the threshold adapt_malloc_thresholds sets, so the block comes
  // from the heap; freed, it stays there as its free top (under the trim
  // threshold, which moved with it), where the next allocations are cut.
  void* block = std::malloc(kThreadHeapReserve);
  if (block != nullptr && touch > 0) std::memset(block, 0, std::min<std::size_t>(touch, kThreadHeapReserve));
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
#else
  (void)touch;
#endif
}

}  // namespace quarnel
