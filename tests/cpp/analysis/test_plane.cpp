/*
 * Checks Plane, an index that finds the stored boxes overlapping a query box, against plane_hit
 * and a plain scan. A first non-empty extend on a fresh plane builds a packed static tree; items
 * from add and from later batches go to a dynamic part, and a query covers both. Positions are
 * handed out in insertion order across the two parts and stay fixed after a removal, so tests can
 * name an item by position even when it is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "quarnel/layout/plane.hpp"

using namespace quarnel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Item {
  Rect box;
  int tag = 0;
  double x0() const noexcept { return box[0]; }
  double y0() const noexcept { return box[1]; }
  double x1() const noexcept { return box[2]; }
  double y1() const noexcept { return box[3]; }
  // Compares box and tag, so items on the same spot with different tags stay distinct. An item
  // with a NaN side does not equal even itself; the random test, which has such items, removes by
  // position instead.
  friend bool operator==(const Item&, const Item&) = default;
};

std::vector<int> tags(const std::vector<const Item*>& hits) {
  std::vector<int> out;
  for (const Item* h : hits) out.push_back(h->tag);
  // Sorted so that the checks do not depend on the order in which the trees report hits.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Plane, EmptyExtendBuildsNoStaticTree) {
  Plane<Item> p;
  p.extend(std::vector<Item>{});
  EXPECT_FALSE(p.has_static_tree());
  // The empty batch before it did not use up the chance to build the static tree.
  p.extend(std::vector<Item>{{{0, 0, 1, 1}, 1}});
  EXPECT_TRUE(p.has_static_tree());
  EXPECT_EQ(p.static_count(), 1u);
}

TEST(Plane, AddFirstSendsLaterBatchesToTheDynamicTree) {
  Plane<Item> p;
  p.add({{0, 0, 1, 1}, 1});
  p.extend(std::vector<Item>{{{2, 2, 3, 3}, 2}, {{4, 4, 5, 5}, 3}});
  EXPECT_FALSE(p.has_static_tree());
  EXPECT_EQ(p.static_count(), 0u);
  EXPECT_EQ(tags(p.find({0, 0, 10, 10})), (std::vector<int>{1, 2, 3}));
}

TEST(Plane, HitTestIsStrict) {
  struct Case {
    const char* name;
    Rect item;
    Rect query;
    bool hit;
  };
  // A hit needs strict overlap on both axes: an item starting at 10 misses a query ending at 10.
  // Each query side is compared with the opposite item side without reordering, so the inverted
  // query from 8 to 2 hits the item 0 to 10 (2 > 0 and 8 < 10), while 12 to 11 misses because 12
  // is not below 10. A NaN side makes no comparison reject, so the other sides decide.
  const Case cases[] = {
      {"touching edge", {10, 0, 20, 10}, {0, 0, 10, 10}, false},
      {"overlapping by half a unit", {10, 0, 20, 10}, {0, 0, 10.5, 10}, true},
      {"zero-width query inside", {0, 0, 10, 10}, {5, 0, 5, 10}, true},
      {"zero-width query on the edge", {5, 0, 10, 10}, {5, 0, 5, 10}, false},
      {"touching corner", {10, 10, 20, 20}, {0, 0, 10, 10}, false},
      {"zero-width item inside query", {5, 0, 5, 10}, {0, 0, 10, 10}, true},
      {"inverted query inside", {0, 0, 10, 10}, {8, 8, 2, 2}, true},
      {"inverted query beside", {0, 0, 10, 10}, {12, 8, 11, 2}, false},
      {"NaN item coordinate never rejects", {kNaN, 0, 10, 10}, {-100, 0, -50, 10}, true},
      {"NaN query coordinate never rejects", {0, 0, 10, 10}, {kNaN, 0, kNaN, 10}, true},
      {"infinite item", {-kInf, -kInf, kInf, kInf}, {1e300, 1e300, 1e301, 1e301}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plane_hit(c.query, c.item), c.hit);
    // The same answer from the packed tree and from the R*-tree.
    Plane<Item> stat;
    stat.extend(std::vector<Item>{{c.item, 1}});
    EXPECT_EQ(stat.find(c.query).size(), c.hit ? 1u : 0u);
    Plane<Item> dyn;
    dyn.add({c.item, 1});
    EXPECT_EQ(dyn.find(c.query).size(), c.hit ? 1u : 0u);
    // The predicate accepts everything, so the result depends on the box test alone.
    EXPECT_EQ(dyn.any_with_indices(c.query, [](const Item&) { return true; }), c.hit);
    EXPECT_EQ(stat.any_with_indices(c.query, [](const Item&) { return true; }), c.hit);
  }
}

TEST(Plane, RemoveFromEitherPart) {
  Plane<Item> p;
  const Item a{{0, 0, 1, 1}, 1}, b{{2, 0, 3, 1}, 2}, c{{4, 0, 5, 1}, 3};
  p.extend(std::vector<Item>{a, b});
  p.add(c);
  EXPECT_TRUE(p.remove(a));
  EXPECT_EQ(tags(p.find({-10, -10, 10, 10})), (std::vector<int>{2, 3}));
  // Still 2 after a was removed: static_count counts what the tree was built with, not what is
  // alive.
  EXPECT_EQ(p.static_count(), 2u);
  EXPECT_TRUE(p.remove(c));
  EXPECT_EQ(tags(p.find({-10, -10, 10, 10})), (std::vector<int>{2}));
  EXPECT_FALSE(p.remove(a));  // already removed
  EXPECT_FALSE(p.remove(Item{{9, 9, 9, 9}, 9}));
  // Only positions 0 to 2 exist; an unknown position returns false.
  EXPECT_FALSE(p.remove_by_id(17));
  EXPECT_EQ(p.alive_count(), 1u);
}

TEST(Plane, SameItemTwiceIsRemovedLowestPositionFirst) {
  Plane<Item> p;
  const Item a{{0, 0, 1, 1}, 1};
  p.add(a);
  p.add(a);
  EXPECT_TRUE(p.remove(a));
  // Both copies compare equal, so only the position shows which one went.
  EXPECT_FALSE(p.is_alive(0));
  EXPECT_TRUE(p.is_alive(1));
  EXPECT_TRUE(p.remove(a));
  EXPECT_FALSE(p.is_alive(1));
  EXPECT_FALSE(p.remove(a));
}

TEST(Plane, ExtendAfterEverythingRemovedGoesDynamic) {
  Plane<Item> p;
  p.extend(std::vector<Item>{{{0, 0, 1, 1}, 1}});
  EXPECT_TRUE(p.remove_by_id(0));
  p.extend(std::vector<Item>{{{0, 0, 1, 1}, 2}});
  // Still the removed item from the first batch. Its tree stays in place with nothing alive in it,
  // and the second batch does not replace it.
  EXPECT_EQ(p.static_count(), 1u);
  EXPECT_EQ(tags(p.find({0, 0, 1, 1})), (std::vector<int>{2}));
}

TEST(Plane, EmptyPlane) {
  Plane<Item> p;
  EXPECT_TRUE(p.find({0, 0, 1, 1}).empty());
  EXPECT_FALSE(p.any_with_indices({0, 0, 1, 1}, [](const Item&) { return true; }));
}

TEST(Plane, FindReportsPositions) {
  Plane<Item> p;
  p.extend(std::vector<Item>{{{0, 0, 1, 1}, 10}, {{5, 5, 6, 6}, 11}});
  p.add({{0, 0, 2, 2}, 12});
  auto hits = p.find_with_indices({0, 0, 1.5, 1.5});
  // Pairs sort by position first, and positions are unique, so the order is fixed.
  std::sort(hits.begin(), hits.end());
  ASSERT_EQ(hits.size(), 2u);
  // The batch took positions 0 and 1 and the added item got 2. Position 1 is absent because its
  // box starts at 5, beyond the query's end at 1.5.
  EXPECT_EQ(hits[0].first, 0u);
  EXPECT_EQ(hits[0].second->tag, 10);
  EXPECT_EQ(hits[1].first, 2u);
  EXPECT_EQ(hits[1].second->tag, 12);
}

// Both trees and the short list against a plain scan: random boxes (some
// inverted, some with NaN or infinite sides), random queries, random
// removals.
TEST(Plane, AgreesWithAScan) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> coord(0, 100);
  std::uniform_int_distribution<int> odd(0, 40);
  // Each of the three special values comes up about once in 41 draws.
  const auto side = [&] {
    switch (odd(rng)) {
      case 0: return kNaN;
      case 1: return kInf;
      case 2: return -kInf;
      default: return std::round(coord(rng));
    }
  };
  for (int round = 0; round < 200; ++round) {
    Plane<Item> p;
    std::vector<Item> all;
    const int first = std::uniform_int_distribution<int>(0, 60)(rng);
    std::vector<Item> batch;
    for (int i = 0; i < first; ++i) {
      // The far sides are computed from these, so a NaN or infinite start gives the far side on
      // that axis the same value.
      const double x = side(), y = side();
      batch.push_back({{x, y, x + coord(rng) / 5, y + coord(rng) / 5}, i});
    }
    // From here on an item's index in all, its tag and its position in the plane are the same
    // number. Every later insertion must keep the three in step.
    all = batch;
    p.extend(batch);
    std::vector<bool> alive(all.size(), true);
    // Items added one by one wait in a short list and move into the R*-tree
    // in bunches: enough of them for several moves, some removed while they
    // wait and some after they moved.
    const int added = std::uniform_int_distribution<int>(0, 120)(rng);
    for (int i = 0; i < added; ++i) {
      const double x = side(), y = side();
      // The width lies between -2 and 18, so about one item in ten is inverted.
      Item it{{x, y, x + coord(rng) / 5 - 2, y + coord(rng) / 5}, first + i};
      all.push_back(it);
      alive.push_back(true);
      p.add(it);
      if (odd(rng) < 12) {
        const auto id = std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(rng);
        // The position may have been removed before, in which case the call must return false.
        EXPECT_EQ(p.remove_by_id(id), static_cast<bool>(alive[id]));
        alive[id] = false;
      }
    }
    // With no items, size() - 1 below would wrap around to a huge upper bound.
    if (all.empty()) continue;
    for (int q = 0; q < 50; ++q) {
      if (q % 5 == 0) {
        const auto id = std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(rng);
        EXPECT_EQ(p.remove_by_id(id), static_cast<bool>(alive[id]));
        alive[id] = false;
      }
      const double x = side(), y = side();
      const Rect query = {x, y, x + coord(rng) / 3, y + coord(rng) / 3};
      std::vector<int> expected;
      for (std::size_t i = 0; i < all.size(); ++i) {
        // The scan runs in index order and tags equal indices, so expected is already sorted like
        // the output of tags().
        if (alive[i] && plane_hit(query, all[i].box)) expected.push_back(all[i].tag);
      }
      EXPECT_EQ(tags(p.find(query)), expected);
      // A tag from the middle of the hits makes the search pass over others that fail the
      // predicate. Without hits, -1 matches no item, so the answer must be false.
      const int pick = expected.empty() ? -1 : expected[expected.size() / 2];
      EXPECT_EQ(p.any_with_indices(query, [&](const Item& it) { return it.tag == pick; }), pick >= 0);
    }
  }
}
