#include "quarnel/utils/malloc_tuning.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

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

// A worker that reserved its heap serves its first two MiB of small blocks
// without growing the heap (every growth is a system call).
TEST(MallocTuning, ReservedThreadHeapServesSmallBlocksWithoutGrowing) {
  adapt_malloc_thresholds();
  std::thread([] {
    reserve_thread_heap();
    std::vector<void*> blocks;
    blocks.reserve(2048);
    const std::size_t heap_before = mallinfo2().arena;
    for (int i = 0; i < 2048; ++i) {
      blocks.push_back(std::malloc(1000));
      static_cast<volatile char*>(blocks.back())[0] = 1;
    }
    const std::size_t heap_after = mallinfo2().arena;
    for (void* b : blocks) std::free(b);
    EXPECT_EQ(heap_after, heap_before);
  }).join();
}
#endif

}  // namespace
}  // namespace quarnel
