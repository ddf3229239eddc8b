#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/arena/materialize.hpp"
#include "quarnel/arena/page_arena.hpp"

using namespace quarnel;

namespace {

std::vector<double> comps(std::initializer_list<double> v) { return v; }

}  // namespace

TEST(PageArena, InterningIssuesKeysFromOneInOrder) {
  PageArena arena;
  const StringKey a = arena.intern("Helvetica");
  const StringKey b = arena.intern("a");
  const StringKey a2 = arena.intern("Helvetica");
  const StringKey empty = arena.intern("");
  EXPECT_EQ(a.get(), 1u);
  EXPECT_EQ(b.get(), 2u);
  EXPECT_EQ(a, a2);
  EXPECT_EQ(empty.get(), 3u);
  EXPECT_EQ(arena.intern("").get(), 3u);
  EXPECT_EQ(arena.resolve(a), "Helvetica");
  EXPECT_EQ(arena.resolve(b), "a");
  EXPECT_EQ(arena.resolve(empty), "");
  EXPECT_EQ(arena.string_count(), 3u);

  arena.reset();
  EXPECT_EQ(arena.string_count(), 0u);
  const StringKey first = arena.intern("a");
  EXPECT_EQ(first.get(), 1u);
  EXPECT_EQ(arena.resolve(first), "a");
}

TEST(PageArena, ContextAndArenaSeeTheSameTables) {
  PageArena arena;
  ArenaContext ctx = arena.context();
  const StringKey k = ctx.intern("DeviceRGB");
  EXPECT_EQ(arena.intern("DeviceRGB"), k);
  const ColorId c = ctx.intern_color(comps({0.5}));
  EXPECT_EQ(arena.intern_color(comps({0.5})), c);
  const ArenaLookup& as_lookup = ctx;
  EXPECT_EQ(as_lookup.resolve(k), "DeviceRGB");
  EXPECT_EQ(as_lookup.color(c).size(), 1u);
  EXPECT_EQ(as_lookup.color(c)[0], 0.5);
}

TEST(PageArena, ColoursAreTheSameExactlyByBitPattern) {
  PageArena arena;
  const double nan1 = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
  const double nan2 = std::bit_cast<double>(std::uint64_t{0x7FF8000000000002});
  const ColorId zero = arena.intern_color(comps({0.0}));
  const ColorId neg_zero = arena.intern_color(comps({-0.0}));
  const ColorId black = arena.intern_color(comps({0.0, 0.0, 0.0}));
  const ColorId black2 = arena.intern_color(comps({0.0, 0.0, 0.0}));
  const ColorId none = arena.intern_color({});
  const ColorId n1 = arena.intern_color(comps({nan1}));
  const ColorId n1b = arena.intern_color(comps({nan1}));
  const ColorId n2 = arena.intern_color(comps({nan2}));
  EXPECT_EQ(zero.index(), 0u);
  EXPECT_EQ(neg_zero.index(), 1u);
  EXPECT_EQ(black, black2);
  EXPECT_EQ(black.index(), 2u);
  EXPECT_EQ(none.index(), 3u);
  EXPECT_TRUE(arena.color(none).empty());
  EXPECT_EQ(n1, n1b);
  EXPECT_NE(n1, n2);
  EXPECT_TRUE(std::signbit(arena.color(neg_zero)[0]));
  // A prefix of an interned colour is a colour of its own.
  EXPECT_NE(arena.intern_color(comps({0.0, 0.0})), black);
}

// Whatever order colours come in (repeats, alternations, colours that share
// a prefix or differ only in a zero's sign), a colour keeps the id of its
// first appearance.
TEST(PageArena, ColourIdsFollowFirstAppearanceInAnyOrder) {
  const std::vector<std::vector<double>> palette = {{0.0}, {-0.0}, {0.0, 0.0}, {}, {1.0, 0.5, 0.25}, {0.0, 0.0, 0.0}};
  const std::vector<std::vector<int>> sequences = {
      {0, 0, 0}, {0, 1, 0, 1, 1, 0}, {2, 0, 2, 3, 3, 2}, {4, 5, 4, 5, 0, 4, 1, 5}, {3, 0, 1, 2, 3, 4, 5, 0, 3, 2},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(::testing::Message() << "sequence of " << seq.size() << " starting " << seq[0]);
    PageArena arena;
    std::vector<int> first_seen;
    for (const int c : seq) {
      const auto it = std::find(first_seen.begin(), first_seen.end(), c);
      const auto expected = static_cast<std::uint32_t>(it - first_seen.begin());
      if (it == first_seen.end()) first_seen.push_back(c);
      EXPECT_EQ(arena.intern_color(palette[static_cast<std::size_t>(c)]).index(), expected);
    }
    EXPECT_EQ(arena.color_count(), first_seen.size());
  }
}

TEST(PageArena, ColourIdsRestartAfterReset) {
  PageArena arena;
  for (int i = 0; i < 1000; ++i) arena.intern_color(comps({static_cast<double>(i)}));
  EXPECT_EQ(arena.color_count(), 1000u);
  arena.reset();
  EXPECT_EQ(arena.intern_color(comps({999.0})).index(), 0u);
}

TEST(PageArena, ItemListsComeFromTheBumpRegion) {
  PageArena arena;
  ArenaContext ctx = arena.context();
  ArenaPage page{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = ArenaItemList(ctx.bump())};
  EXPECT_EQ(page.rotate, 0.0);
  EXPECT_EQ(page.items.resource(), ctx.bump());
  page.items.emplace_back(ArenaRect{.bbox = {200, 700, 100, 650}, .paint = {.linewidth = 1, .stroking_color = ctx.intern_color({}), .non_stroking_color = ctx.intern_color({})}});
  // A rectangle drawn from its upper right corner keeps x0 > x1, y0 > y1.
  const auto& r = std::get<ArenaRect>(page.items[0].value);
  EXPECT_GT(r.bbox[0], r.bbox[2]);
  EXPECT_GT(r.bbox[1], r.bbox[3]);
}

// A finished page's list is moved out of the builder into a page that was
// made empty: it must keep its arena storage rather than be copied into
// storage of the moved-to list's resource.
TEST(PageArena, MovedItemListsKeepTheirStorage) {
  PageArena arena;
  ArenaContext ctx = arena.context();
  ArenaItemList built(ctx.bump());
  const ColorId none = ctx.intern_color({});
  for (int i = 0; i < 100; ++i) {
    built.emplace_back(ArenaRect{.bbox = {0, 0, 1, 1}, .paint = {.stroking_color = none, .non_stroking_color = none}});
  }
  const ArenaItem* storage = &built[0];
  ArenaItemList page;  // default resource
  page = std::move(built);
  EXPECT_EQ(page.resource(), ctx.bump());
  EXPECT_EQ(&page[0], storage);
  EXPECT_EQ(page.size(), 100u);
}

// Appending never moves earlier items; indexing and iteration agree across
// block boundaries, for the arena's resource and for the default one.
TEST(PageArena, ItemListsKeepItemsInPlaceAsTheyGrow) {
  PageArena arena;
  ArenaContext ctx = arena.context();
  const ColorId none = ctx.intern_color({});
  for (std::pmr::memory_resource* r : {ctx.bump(), std::pmr::new_delete_resource()}) {
    ArenaItemList list(r);
    std::vector<const ArenaItem*> where;
    for (int i = 0; i < 5000; ++i) {
      const double x = i;
      where.push_back(&list.emplace_back(
          ArenaRect{.bbox = {x, 0, x + 1, 1}, .paint = {.stroking_color = none, .non_stroking_color = none}}));
    }
    ASSERT_EQ(list.size(), 5000u);
    std::size_t i = 0;
    for (const ArenaItem& item : list) {
      ASSERT_EQ(&item, where[i]) << i;
      ASSERT_EQ(&list[i], where[i]) << i;
      ASSERT_EQ(std::get<ArenaRect>(item.value).bbox[0], static_cast<double>(i)) << i;
      ++i;
    }
    EXPECT_EQ(i, 5000u);
    EXPECT_EQ(list.end() - list.begin(), 5000);
    list.clear();
    EXPECT_TRUE(list.empty());
    list.reserve(100);
    list.emplace_back(ArenaRect{.bbox = {7, 0, 8, 1}, .paint = {.stroking_color = none, .non_stroking_color = none}});
    EXPECT_EQ(std::get<ArenaRect>(list[0].value).bbox[0], 7.0);
  }
}

TEST(PageArenaDeathTest, ForeignKeysAndIdsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PageArena arena;
  arena.intern("a");
  PageArena other;
  const StringKey k2 = other.intern("a");
  other.intern("b");
  const StringKey beyond = other.intern("c");
  const ColorId far = [&] {
    ColorId id = other.intern_color(comps({1}));
    for (int i = 0; i < 5; ++i) id = other.intern_color(comps({static_cast<double>(i + 2)}));
    return id;
  }();
  // Past the table: caught in every build.
  EXPECT_DEATH((void)arena.resolve(beyond), "");
  EXPECT_DEATH((void)arena.color(far), "");
#ifndef NDEBUG
  // In range but of another arena, or of a finished generation.
  EXPECT_DEATH((void)arena.resolve(k2), "");
  const StringKey stale = arena.intern("a");
  arena.reset();
  arena.intern("a");
  EXPECT_DEATH((void)arena.resolve(stale), "");
#else
  (void)k2;
#endif
}

namespace {

// A page with a few hundred glyphs, paths with painted-path records, an image
// and nested figures, recorded and materialized as the device would.
void run_busy_page(PageArena& arena, int cycle) {
  ArenaContext ctx = arena.context();
  ArenaPage page{.pageid = cycle, .bbox = {0, 0, 612, 792}, .items = ArenaItemList(ctx.bump())};
  const ColorId black = ctx.intern_color(comps({0.0}));
  for (int i = 0; i < 400; ++i) {
    const std::string glyph(1, static_cast<char>('a' + i % 26));
    const std::string font = "ABCDEF+Font-" + std::to_string(i % 3);
    page.items.emplace_back(ArenaChar{.bbox = {i * 5.0, 700, i * 5.0 + 5, 710},
                                      .text = ctx.intern(glyph),
                                      .fontname = ctx.intern(font),
                                      .size = 10,
                                      .adv = 5,
                                      .mcid = i % 4 == 0 ? std::optional<std::int32_t>(i) : std::nullopt,
                                      .tag = ctx.intern("Span"),
                                      .ncs_name = ctx.intern("DeviceRGB"),
                                      .scs_name = ctx.intern("DeviceGray"),
                                      .ncolor = ctx.intern_color(comps({0.1 * (i % 5), 0, 0})),
                                      .scolor = black});
  }
  for (int i = 0; i < 20; ++i) {
    page.items.emplace_back(ArenaCurve{.pts = {{0, 0}, {10, 10}, {20, 0}}, .paint = {.linewidth = 1, .stroking_color = black, .non_stroking_color = black, .original_path = OriginalPath{{'m', {{0, 0}}}, {'l', {{10, 10}}}}, .dashing_style = DashingStyle{{2, 2}, 0}}});
  }
  ArenaFigure inner{.name = ctx.intern("Im0"), .bbox = {0, 0, 1, 1}, .items = ArenaItemList(ctx.bump())};
  std::pmr::vector<StringKey> spaces(ctx.bump());
  spaces.push_back(ctx.intern("DeviceRGB"));
  inner.items.emplace_back(ArenaImage{.name = ctx.intern("Im0"), .bbox = {0, 0, 1, 1}, .colorspace = std::move(spaces)});
  ArenaFigure outer{.name = ctx.intern("Fm0"), .bbox = {0, 0, 100, 100}, .items = ArenaItemList(ctx.bump())};
  outer.items.emplace_back(std::move(inner));
  page.items.emplace_back(std::move(outer));

  const LTPage lt = std::move(page).materialize(ctx);
  ASSERT_EQ(lt.items().size(), 421u);
}

}  // namespace

TEST(PageArena, MemoryStaysFlatOverManyResets) {
  PageArena arena;
  constexpr int kWarmup = 100;
  constexpr int kCycles = 10000;
  std::size_t footprint = 0;
  std::size_t heap_in_use = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    arena.reset();
    run_busy_page(arena, cycle);
    if (cycle == kWarmup) {
      footprint = arena.footprint_bytes();
      heap_in_use = mallinfo2().uordblks;
    }
  }
  arena.reset();
  run_busy_page(arena, kCycles);
  EXPECT_EQ(arena.footprint_bytes(), footprint);
  // The process heap (glibc's count; sanitizer builds keep their own) does
  // not grow with the number of pages either.
  const std::size_t now = mallinfo2().uordblks;
  EXPECT_LE(now, heap_in_use + 4096) << "heap grew from " << heap_in_use << " to " << now;
}
