#include "quarnel/utils/malloc_tuning.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarnel {
namespace {

#if defined(__GLIBC__)
// Blocks of a few hundred KiB (a page's decoded content, the analysis'
// tables) must come from the heap once the thresholds are adapted, not from
// mappings of their own that are unmapped again when freed.
TEST(MallocTuning, MidSizedBlocksComeFromTheHeapAfterAdapting) {
  adapt_malloc_thresholds();
  adapt_malloc_thresholds();  // a second call changes nothing
  for (const std::size_t size : {std::size_t{200} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
    const std::size_t mapped_before = mallinfo2().hblks;
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    static_cast<volatile char*>(block)[size - 1] = 1;
    const std::size_t mapped_during = mallinfo2().hblks;
    std::free(block);
    EXPECT_EQ(mapped_during, mapped_before) << size;
  }
}
#endif

}  // namespace
}  // namespace quarnel
