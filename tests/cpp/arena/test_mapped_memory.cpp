// Page scratch memory comes from mappings of its own, not from the process
// heap: what a page needed beyond what its arena keeps goes back to the
// system at the reset, what is kept serves the next page, and the heap's
// own count does not move however large the page was.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "quarnel/arena/bump_region.hpp"
#include "quarnel/arena/mapped_memory.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/limits.hpp"

using namespace quarnel;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Bytes the process heap has handed out (ordinary chunks and its own
// mappings), as glibc counts them.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Fills `bytes` of the region in blocks of `step`, touching each.
void fill(std::pmr::memory_resource& r, std::size_t bytes, std::size_t step = 4096) {
  for (std::size_t done = 0; done < bytes; done += step) {
    auto* p = static_cast<unsigned char*>(r.allocate(step, 8));
    p[0] = 1;
    p[step - 1] = 1;
  }
}

}  // namespace

TEST(MappedResource, EachAllocationIsWholePagesGivenBackWhenFreed) {
  const std::size_t page = system_page_size();
  MappedResource r;
  struct Case {
    std::size_t bytes;
    std::size_t held;
  };
  const Case cases[] = {{1, page}, {page, page}, {page + 1, 2 * page}, {3 * kMiB + 5, mapped_size(3 * kMiB + 5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* p = r.allocate(c.bytes, alignof(std::max_align_t));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page, 0u);
    EXPECT_EQ(r.held(), c.held);
    static_cast<unsigned char*>(p)[c.bytes - 1] = 7;  // writable to its last byte
    r.deallocate(p, c.bytes, alignof(std::max_align_t));
    EXPECT_EQ(r.held(), 0u);
  }
  EXPECT_THROW((void)r.allocate(64, 2 * page), std::bad_alloc);
  EXPECT_EQ(r.held(), 0u);
}

// What a generation needed is kept up to the limit; the rest goes back at
// release, and the kept buffer serves the next generation from its start.
TEST(BumpRegion, KeepsWhatTheLastPageNeededUpToTheLimitAndGivesBackTheRest) {
  struct Case {
    const char* name;
    std::size_t page_bytes;
  };
  const Case cases[] = {
      {"small page", 16 << 10},
      {"page past the first buffer", 1 * kMiB},
      {"page past the limit", limits::kArenaRetainedBumpBytes + 3 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BumpRegion region;
    const std::size_t first = region.retained_bytes();
    fill(region, c.page_bytes);
    EXPECT_GE(region.held_bytes(), c.page_bytes);
    region.release();
    const std::size_t kept = region.retained_bytes();
    EXPECT_EQ(region.held_bytes(), kept) << "overflow blocks are given back";
    EXPECT_LE(kept, mapped_size(limits::kArenaRetainedBumpBytes));
    EXPECT_GE(kept, std::min(mapped_size(c.page_bytes), mapped_size(limits::kArenaRetainedBumpBytes)));
    EXPECT_GE(kept, first);
    // The next page of the same size reuses the kept buffer: nothing more
    // is taken from the system while it fits.
    void* a = region.allocate(64, 8);
    region.release();
    void* b = region.allocate(64, 8);
    EXPECT_EQ(a, b);
    if (c.page_bytes <= kept) {
      region.release();
      fill(region, c.page_bytes - 4096);
      EXPECT_EQ(region.held_bytes(), kept);
    }
  }
}

// Between back-to-back pages the kept buffer stays resident; giving it back
// leaves at most the asked-for bytes resident while the buffer stays mapped
// at its size, and the next generation uses it again from its start (its
// pages reading as zeros where they were given back).
TEST(BumpRegion, GivesBackTheKeptBufferBeyondWhatStaysResident) {
  const std::size_t page = system_page_size();
  struct Case {
    const char* name;
    std::size_t keep_resident;
  };
  const Case cases[] = {
      {"nothing stays", 0},
      {"a part stays", 256 << 10},
      {"more than the buffer stays", limits::kArenaRetainedBumpBytes * 2},
  };
  const std::size_t page_bytes = 2 * kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BumpRegion region;
    // The first page grows the kept buffer, the second fills it.
    fill(region, page_bytes);
    region.release();
    fill(region, page_bytes - page);
    region.release();
    const std::size_t kept = region.retained_bytes();
    ASSERT_GE(kept, page_bytes - page);
    EXPECT_GE(region.resident_bytes(), page_bytes - page) << "reset keeps the buffer resident";
    void* start = region.allocate(64, 8);
    static_cast<unsigned char*>(start)[0] = 9;
    region.release_and_give_back(c.keep_resident);
    EXPECT_EQ(region.retained_bytes(), kept) << "the mapping stays";
    EXPECT_EQ(region.held_bytes(), kept);
    EXPECT_LE(region.resident_bytes(), std::min(kept, c.keep_resident));
    auto* again = static_cast<unsigned char*>(region.allocate(64, 8));
    EXPECT_EQ(again, start);
    fill(region, page_bytes - 2 * page);
    EXPECT_EQ(region.held_bytes(), kept) << "the next page fits the same buffer";
  }
}

// An arena given back keeps working as a fresh one: keys from 1 again, and
// tables that grew for a page of many texts are replaced by ones of the
// starting size and the bump buffer's pages go, while a reset keeps both.
TEST(PageArena, GivingBackEmptiesItAndShrinksGrownTables) {
  for (const bool give_back : {false, true}) {
    SCOPED_TRACE(give_back ? "given back" : "reset");
    PageArena arena;
    const std::size_t fresh = arena.footprint_bytes();
    // The first page grows the arena, the second fills what it kept.
    for (int i = 0; i < 20000; ++i) arena.intern("text " + std::to_string(i));
    arena.reset();
    for (int i = 0; i < 20000; ++i) arena.intern("text " + std::to_string(i));
    const std::size_t grown = arena.footprint_bytes();
    ASSERT_GT(grown, fresh);
    if (give_back) {
      arena.reset_and_give_back(0);
      EXPECT_LT(arena.footprint_bytes(), grown);
      EXPECT_EQ(arena.resident_bump_bytes(), 0u);
    } else {
      arena.reset();
      EXPECT_EQ(arena.footprint_bytes(), grown);
      EXPECT_GT(arena.resident_bump_bytes(), 0u);
    }
    EXPECT_EQ(arena.string_count(), 0u);
    EXPECT_EQ(arena.intern("again").get(), 1u);
    EXPECT_EQ(arena.resolve(arena.intern("again")), "again");
  }
}

// A large page's items and tables leave the process heap as it was: its
// count neither grows while the page is recorded nor keeps anything after
// the reset. (On the heap, a table regrown at the peak of a page landed at
// the top of its thread's heap and kept the memory below it resident.)
TEST(PageArena, LargePagesTakeNothingFromTheProcessHeap) {
  PageArena arena;
  const std::size_t before = heap_in_use();
  std::size_t during = 0;
  for (int round = 0; round < 3; ++round) {
    ArenaContext ctx = arena.context();
    for (int i = 0; i < 50000; ++i) {
      ctx.intern("glyph-" + std::to_string(i));
      const double colour[] = {static_cast<double>(i), 0.5};
      ctx.intern_color(colour);
    }
    fill(*ctx.bump(), 6 * kMiB);
    during = std::max(during, heap_in_use());
    arena.reset();
  }
  // Allowance for the test's own temporaries and glibc's bookkeeping.
  constexpr std::size_t kSlack = 64 << 10;
  EXPECT_LE(during, before + kSlack) << "heap grew from " << before << " to " << during;
  EXPECT_LE(heap_in_use(), before + kSlack);
  EXPECT_EQ(arena.string_count(), 0u);
}
