// A page moved into memory of its own keeps its storage in mapped blocks
// that all go back when the last object stored there dies, on whichever
// thread, and nowhere else: to the spares kept for the next page memories
// (up to their bound while a keeper lives, within a small reserve while
// none does), or to the system.
// Each test starts without spares and gives back the spares it made before
// it compares with the system's count. The layout tests start no page pool,
// so the keepers alive are the tests' own.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarnel/layout/container.hpp"
#include "quarnel/layout/page_memory.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/mapped_pages.hpp"
#include "support/layout_chars.hpp"
#include "support/no_idle_reserve.hpp"

using namespace quarnel;

namespace {

LTChar ch(double x, double y) { return quarnel::testing::make_char("a", {x, y, x + 5, y + 10}, "F"); }

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;

// What an allocation of `n` bytes takes in a page memory: its header, and
// its size rounded up to the alignment.
constexpr std::size_t stored(std::size_t n) {
  constexpr std::size_t a = layout::detail::kStorageAlign;
  return a + (n + a - 1) / a * a;
}

// The bytes the process has mapped, as the system counts them (the total
// size in /proc/self/statm), not as the library does.
std::size_t system_mapped_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * system_page_size();
}

// Storage taken in one new page memory sized for `expected` bytes, an
// allocation of each of `sizes`, freed together when this ends. Only the
// allocations' headers are written: large ones cost address space only.
class Held {
 public:
  Held(std::size_t expected, std::initializer_list<std::size_t> sizes) {
    const PageMemoryScope scope(expected);
    for (const std::size_t n : sizes) storage_.push_back(layout::detail::allocate_storage(n));
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (void* p : storage_) layout::detail::deallocate_storage(p);
  }

 private:
  std::vector<void*> storage_;
};

// `count` page memories of `bytes` each (whole pages, head included), all
// alive at once and then dying: with a keeper alive, spares of exactly that
// size.
void let_die(std::size_t bytes, std::size_t count = 1) {
  const std::size_t n = bytes - layout::detail::kPageMemoryHeadBytes;
  std::vector<std::unique_ptr<Held>> held;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(std::make_unique<Held>(n, std::initializer_list<std::size_t>{n - layout::detail::kStorageAlign}));
  }
}

// A page of text boxes, curves and a figure holding more of both: every kind
// of list and node the page memory serves.
LTPage sample_page(int lines, int chars_per_line) {
  LTPage page(1, {0, 0, 612, 792}, 0);
  auto figure = std::make_unique<LTFigure>("Fm1", Rect{0, 0, 100, 100}, kMatrixIdentity);
  for (int l = 0; l < lines; ++l) {
    LTTextLineHorizontal line(0.1);
    for (int c = 0; c < chars_per_line; ++c) line.add_element(ch(c * 6.0, l * 12.0));
    LTTextBoxHorizontal box;
    box.lines.emplace_back(std::move(line));
    page.add(TextBoxType(std::move(box)));
    figure->add(ch(l, l));
  }
  LTCurveArgs args;
  args.pts = {{0, 0}, {10, 10}, {20, 0}};
  args.paint.original_path = OriginalPath{{'m', {{0, 0}}}, {'c', {{1, 1}, {2, 2}, {3, 3}}}};
  args.paint.dashing_style = DashingStyle{{3, 1}, 0};
  page.add(LTCurve(args));
  figure->add(LTCurve(std::move(args)));
  page.add(std::move(figure));
  LayoutVector<TextGroupElement> elements;
  elements.emplace_back(std::get<TextBoxType>(page.items().front().value));
  page.container.groups.emplace();
  page.container.groups->emplace_back(std::move(elements), false);
  return page;
}

TEST(PageMemory, APageMovedThereIsUnchangedAndGivesItsBlocksBackWhenItDies) {
  const LTPage page = sample_page(40, 60);
  const PageMemoryKeeper keeper;
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  const std::size_t used_before = page_memory_used_bytes();
  auto copy = std::make_unique<LTPage>(move_to_own_memory(page));
  EXPECT_EQ(*copy, page);
  // The move is sized beforehand: one mapping of about what it holds.
  const std::size_t mapped = page_memory_mapped_bytes() - before;
  const std::size_t used = page_memory_used_bytes() - used_before;
  EXPECT_GT(used, 40 * 60 * sizeof(TextLineElement));
  EXPECT_LE(mapped, used + 2 * system_page_size());
  copy.reset();
  EXPECT_EQ(page_memory_used_bytes(), used_before);
  // Its block is kept for the next page, which maps nothing new.
  EXPECT_EQ(page_memory_mapped_bytes(), before + mapped);
  copy = std::make_unique<LTPage>(move_to_own_memory(page));
  EXPECT_EQ(page_memory_mapped_bytes(), before + mapped);
  copy.reset();
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

TEST(PageMemory, StorageOutlivesItsScopeUntilTheLastObjectIsFreedOnAnyThread) {
  const PageMemoryKeeper keeper;
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  const std::size_t used_before = page_memory_used_bytes();
  std::vector<LayoutVector<Point>> lists;
  {
    const PageMemoryScope scope;
    for (int i = 0; i < 100; ++i) lists.emplace_back(std::size_t{1000}, Point{1.0 * i, 2.0});
    // One list larger than any block gets a block of its own.
    lists.emplace_back(std::size_t{1} << 20, Point{3, 4});
  }
  EXPECT_GE(page_memory_mapped_bytes(), before + 100 * 1000 * sizeof(Point) + (std::size_t{16} << 20));
  EXPECT_EQ(lists[42][999], (Point{42, 2}));
  EXPECT_EQ(lists.back().back(), (Point{3, 4}));
  // All but one freed here; still held.
  LayoutVector<Point> last = std::move(lists[7]);
  lists.clear();
  EXPECT_GT(page_memory_mapped_bytes(), before);
  std::thread([taken = std::move(last)]() mutable { LayoutVector<Point>().swap(taken); }).join();
  EXPECT_EQ(page_memory_used_bytes(), used_before);
  // What stays mapped is kept for the next page memories, within its bound.
  EXPECT_LE(page_memory_mapped_bytes(), before + limits::kPageMemorySpareBytes);
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

TEST(PageMemory, OutsideAScopeStorageComesFromTheHeapAndInnerScopesTakeOver) {
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  LayoutVector<Point> heap(std::size_t{100000}, Point{1, 1});
  EXPECT_EQ(page_memory_mapped_bytes(), before);

  LayoutVector<Point> outer_list;
  LayoutVector<Point> inner_list;
  std::size_t with_outer = 0;
  {
    const PageMemoryScope outer;
    with_outer = page_memory_mapped_bytes();
    {
      const PageMemoryScope inner;
      inner_list.assign(std::size_t{200000}, Point{2, 2});
    }
    // The inner scope's list went to the inner memory; the outer one serves
    // again.
    const std::size_t after_inner = page_memory_mapped_bytes();
    EXPECT_GT(after_inner, with_outer);
    outer_list.assign(std::size_t{10}, Point{3, 3});
    EXPECT_EQ(page_memory_mapped_bytes(), after_inner);
  }
  inner_list = LayoutVector<Point>();
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), with_outer);
  outer_list = LayoutVector<Point>();
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
  EXPECT_EQ(heap.back(), (Point{1, 1}));
}

// What moving a page into its own memory takes there: each list and node
// of the page with its header, in one mapping of the page's own; a page with
// nothing to store maps nothing.
struct MoveCase {
  const char* name;
  LTPage (*make)();
  std::size_t bytes;  // what the move takes
};

LTCurveArgs three_points() {
  LTCurveArgs args;
  args.pts = {{0, 0}, {10, 10}, {20, 0}};
  return args;
}

const MoveCase kMoveCases[] = {
    {"an empty page", [] { return LTPage(1, {0, 0, 612, 792}, 0); }, 0},
    {"one curve",
     [] {
       LTPage page(1, {0, 0, 612, 792}, 0);
       page.add(LTCurve(three_points()));
       return page;
     },
     stored(sizeof(LTItem)) + stored(3 * sizeof(Point))},
    {"one dashed curve",
     [] {
       LTPage page(1, {0, 0, 612, 792}, 0);
       LTCurveArgs args = three_points();
       args.paint.dashing_style = DashingStyle{{3, 1, 2, 1, 5}, 0.5};
       page.add(LTCurve(args));
       return page;
     },
     stored(sizeof(LTItem)) + stored(3 * sizeof(Point)) + stored(5 * sizeof(double))},
    {"one empty figure",
     [] {
       LTPage page(1, {0, 0, 612, 792}, 0);
       page.add(std::make_unique<LTFigure>("Fm1", Rect{0, 0, 10, 10}, kMatrixIdentity));
       return page;
     },
     stored(sizeof(LTItem)) + stored(sizeof(LTFigure))},
};

// With a keeper alive, so that a block mapped and dropped at once stays
// mapped to be seen.
TEST(PageMemory, AMovedPageTakesEachOfItsListsAndNodesInOneMappingOfItsOwn) {
  const PageMemoryKeeper keeper;
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(c.name);
    const LTPage page = c.make();
    release_spare_page_memory();
    const std::size_t mapped_before = page_memory_mapped_bytes();
    const std::size_t used_before = page_memory_used_bytes();
    std::optional<LTPage> copy(move_to_own_memory(page));
    EXPECT_EQ(*copy, page);
    EXPECT_EQ(page_memory_used_bytes() - used_before, c.bytes);
    EXPECT_EQ(page_memory_mapped_bytes() - mapped_before,
              c.bytes == 0 ? 0 : mapped_size(layout::detail::kPageMemoryHeadBytes + c.bytes));
    copy.reset();
    EXPECT_EQ(page_memory_used_bytes(), used_before);
    release_spare_page_memory();
    EXPECT_EQ(page_memory_mapped_bytes(), mapped_before);
  }
}

// A page memory sized for what it then holds maps it once, in whole pages,
// and its allocations all fit there, also when they fill the pages to the
// last byte.
TEST(PageMemory, StorageThatFillsWholePagesTakesOneMapping) {
  const std::size_t page = system_page_size();
  const std::size_t head = layout::detail::kPageMemoryHeadBytes;
  const std::size_t a = layout::detail::kStorageAlign;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t pages;
  };
  const Case cases[] = {
      {"one allocation, one page to the byte", {page - head - a}, 1},
      {"three allocations, three pages to the byte", {page - a, page - a, page - head - a}, 3},
      {"one allocation a byte more than a page", {page - head - a + 1}, 2},
  };
  // Each case's block goes back when it dies, so the next one maps afresh.
  const quarnel::testing::NoIdleReserve no_reserve;
  release_spare_page_memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t bytes = 0;
    for (const std::size_t n : c.sizes) bytes += stored(n);
    const std::size_t mapped_before = page_memory_mapped_bytes();
    const std::size_t used_before = page_memory_used_bytes();
    {
      const PageMemoryScope scope(bytes);
      std::vector<LayoutVector<char>> lists;
      for (const std::size_t n : c.sizes) lists.emplace_back(n, 'x');
      EXPECT_EQ(page_memory_used_bytes() - used_before, bytes);
      EXPECT_EQ(page_memory_mapped_bytes() - mapped_before, c.pages * page);
      lists.clear();
    }
    EXPECT_EQ(page_memory_mapped_bytes(), mapped_before);
  }
}

// The spares are bounded in bytes however many page memories die at once.
TEST(PageMemory, TheSparesKeptNeverPassTheirBound) {
  const PageMemoryKeeper keeper;
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  let_die(4 * kMiB, 24);
  EXPECT_GT(page_memory_mapped_bytes(), before);
  EXPECT_LE(page_memory_mapped_bytes() - before, limits::kPageMemorySpareBytes);
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

// A page memory takes a spare only when it wastes little of it: a spare that
// is too large is left for a larger page, and one too small is no use.
TEST(PageMemory, ASpareServesOnlyAPageMemoryOfAboutItsSize) {
  struct Case {
    const char* name;
    std::size_t spare;    // mapped bytes, whole pages
    std::size_t request;  // what the scope expects
    bool takes;
  };
  const Case cases[] = {
      {"200 KiB from 4 MiB", 4 * kMiB, 200 * kKiB, false},
      {"3.5 MiB from 4 MiB", 4 * kMiB, 3584 * kKiB, true},
      {"the same size", 4 * kMiB, 4 * kMiB - layout::detail::kPageMemoryHeadBytes, true},
      {"a page more than the spare", 4 * kMiB, 4 * kMiB, false},
  };
  const PageMemoryKeeper keeper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_spare_page_memory();
    const std::size_t before = page_memory_mapped_bytes();
    let_die(c.spare);
    ASSERT_EQ(page_memory_mapped_bytes(), before + c.spare);
    {
      const Held held(c.request, {c.request - layout::detail::kStorageAlign});
      EXPECT_EQ(page_memory_mapped_bytes() == before + c.spare, c.takes);
    }
  }
  release_spare_page_memory();
}

// With no keeper alive nothing will give spares back later, so a page
// memory that dies goes back to the system at once (with no idle reserve);
// while keepers live (a copy is one more), its blocks are kept, until the
// last keeper ends.
TEST(PageMemoryKeeper, SparesAreKeptOnlyWhileAKeeperLives) {
  const quarnel::testing::NoIdleReserve no_reserve;
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  let_die(kMiB);
  EXPECT_EQ(page_memory_mapped_bytes(), before);

  std::optional<PageMemoryKeeper> first(std::in_place);
  std::optional<PageMemoryKeeper> second(*first);
  let_die(kMiB);
  EXPECT_EQ(page_memory_mapped_bytes(), before + kMiB);
  first.reset();
  EXPECT_EQ(page_memory_mapped_bytes(), before + kMiB);
  let_die(2 * kMiB);
  EXPECT_EQ(page_memory_mapped_bytes(), before + 3 * kMiB);
  second.reset();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
  let_die(kMiB);
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

// With no keeper alive a process still keeps a small reserve of the memory
// of dead pages, for a host that lays out one page a call: blocks that fit
// in it are kept, a block that would pass it is unmapped, and the last
// keeper to end leaves no more than the reserve, the smallest blocks kept.
TEST(PageMemoryKeeper, WithNoKeeperASmallReserveIsKept) {
  constexpr std::size_t reserve = limits::kPageMemoryIdleSpareBytes;
  static_assert(reserve >= 2 * kMiB && reserve < limits::kPageMemorySpareBytes);
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  let_die(reserve / 2);
  EXPECT_EQ(page_memory_mapped_bytes(), before + reserve / 2);
  let_die(reserve / 2 + kMiB);  // too large for what is left of the reserve
  EXPECT_EQ(page_memory_mapped_bytes(), before + reserve / 2);
  let_die(reserve / 4, 2);
  EXPECT_EQ(page_memory_mapped_bytes(), before + reserve);
  release_spare_page_memory();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
  {
    const PageMemoryKeeper keeper;
    let_die(reserve / 4, 2);
    let_die(2 * reserve);
    EXPECT_EQ(page_memory_mapped_bytes(), before + 2 * reserve + reserve / 2);
  }
  EXPECT_EQ(page_memory_mapped_bytes(), before + reserve / 2);
  // Setting a smaller reserve with no keeper alive gives back the rest.
  const std::size_t kept = set_page_memory_idle_reserve(reserve / 4);
  EXPECT_EQ(kept, reserve);
  EXPECT_EQ(page_memory_mapped_bytes(), before + reserve / 4);
  set_page_memory_idle_reserve(kept);
  release_spare_page_memory();
}

// Spares given back leave the process's mappings, not only the library's
// count, whichever way they go.
TEST(PageMemoryKeeper, SparesGivenBackAreUnmapped) {
  const quarnel::testing::NoIdleReserve no_reserve;
  struct Case {
    const char* name;
    bool last_keeper_ends;
  };
  for (const Case c : {Case{"release_spare_page_memory", false}, Case{"the last keeper ends", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<PageMemoryKeeper> keeper(std::in_place);
    release_spare_page_memory();
    const std::size_t before = page_memory_mapped_bytes();
    let_die(4 * kMiB, 8);
    ASSERT_EQ(page_memory_mapped_bytes(), before + 32 * kMiB);
    const std::size_t system_before = system_mapped_bytes();
    if (c.last_keeper_ends) {
      keeper.reset();
    } else {
      release_spare_page_memory();
    }
    EXPECT_EQ(page_memory_mapped_bytes(), before);
    EXPECT_GE(system_before - system_mapped_bytes(), 32 * kMiB);
  }
}

// A child forked from a process that keeps spares has none of its parent's
// keepers (their threads and calls are not there), so it unmaps the spares
// and keeps nothing until a keeper of its own lives; a keeper of the parent
// that ends in the child takes nothing from the child's own count. The
// parent keeps its spares.
TEST(PageMemoryKeeper, AForkedChildKeepsNothingForItsParentsKeepers) {
  const quarnel::testing::NoIdleReserve no_reserve;
  std::optional<PageMemoryKeeper> parents(std::in_place);
  release_spare_page_memory();
  const std::size_t before = page_memory_mapped_bytes();
  let_die(8 * kMiB);
  ASSERT_EQ(page_memory_mapped_bytes(), before + 8 * kMiB);
  const std::size_t system_at_fork = system_mapped_bytes();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    if (page_memory_mapped_bytes() != before) code |= 1;
    if (system_at_fork - system_mapped_bytes() < 8 * kMiB) code |= 2;
    let_die(kMiB);
    if (page_memory_mapped_bytes() != before) code |= 4;
    {
      const PageMemoryKeeper own;
      let_die(kMiB);
      parents.reset();
      if (page_memory_mapped_bytes() != before + kMiB) code |= 8;
    }
    if (page_memory_mapped_bytes() != before) code |= 16;
    std::_Exit(code);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the count keeps the parent's spares, 2: they stay mapped, "
                                       "4: the parent's keepers count, 8: a parent's keeper ends the child's, "
                                       "16: the child's keeper keeps on";
  EXPECT_EQ(page_memory_mapped_bytes(), before + 8 * kMiB);
  parents.reset();
  EXPECT_EQ(page_memory_mapped_bytes(), before);
}

}  // namespace
