// A page moved into memory of its own keeps its storage in mapped blocks
// that all go back when the last object stored there dies, on whichever
// thread, and nowhere else: to the spares kept for the next page memories
// (up to their bound), or to the system. Each test starts without spares
// and gives back the spares it made before it compares with the system's
// count.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "quarnel/layout/container.hpp"
#include "quarnel/layout/page_memory.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/mapped_pages.hpp"
#include "support/layout_chars.hpp"

using namespace quarnel;

namespace {

LTChar ch(double x, double y) { return quarnel::testing::make_char("a", {x, y, x + 5, y + 10}, "F"); }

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

}  // namespace
