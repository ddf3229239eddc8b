#include "quarnel/utils/malloc_tuning.hpp"

#include <cstddef>
#include <cstdlib>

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

}  // namespace quarnel
