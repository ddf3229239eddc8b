#include "quarnel/utils/malloc_tuning.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

// With part of the reserve written ahead, a thread's first allocations up to
// that size write no fresh memory pages (each would be a page fault). Each
// case runs in a child process of its own: a thread is handed the heap of an
// earlier finished thread, and a child's first write of any page copies it.
TEST(MallocTuning, TouchedReserveServesFirstAllocationsWithoutPageFaults) {
  adapt_malloc_thresholds();
  auto faults_while_allocating = [](std::size_t touch) -> long {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    long faults = 0;
    std::thread([&] {
      reserve_thread_heap(touch);
      std::vector<void*> blocks;
      blocks.reserve(1000);
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      for (int i = 0; i < 1000; ++i) {
        blocks.push_back(std::malloc(900));
        std::memset(blocks.back(), 1, 900);
      }
      getrusage(RUSAGE_THREAD, &after);
      for (void* b : blocks) std::free(b);
      faults = after.ru_minflt - before.ru_minflt;
    }).join();
    _exit(static_cast<int>(std::min(faults, 255L)));
  };
  const long touched = faults_while_allocating(std::size_t{1} << 20);
  EXPECT_GE(touched, 0);
  EXPECT_LT(touched, 10);
  // The same allocations without the writing ahead: ~900 KB of new pages.
  EXPECT_GT(faults_while_allocating(0), 100);
}
#endif

}  // namespace
}  // namespace quarnel
