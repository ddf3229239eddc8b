#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <random>
#include <vector>

#include "analysis_support.hpp"
#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/layout/analysis/distance.hpp"
#include "literal_grouping.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/layout/plane.hpp"
#include "quarnel/limits.hpp"

using namespace quarnel;
using namespace quarnel::analysis;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

using Pair = std::array<std::uint32_t, 2>;

MergePlan plan(const std::vector<Rect>& boxes) { return plan_textbox_merges(boxes, kUnlimited).value(); }

TextBoxType hbox(const char* text, Rect r) {
  LTTextLineHorizontal l(0.1);
  l.add_element(quarnel::testing::make_char(text, r));
  l.set_bbox(r);
  LTTextBoxHorizontal b;
  b.add(std::move(l));
  return b;
}

TextBoxType vbox(const char* text, Rect r) {
  LTTextLineVertical l(0.1);
  l.add_element(quarnel::testing::make_char(text, r));
  l.set_bbox(r);
  LTTextBoxVertical b;
  b.add(std::move(l));
  return b;
}

}  // namespace

TEST(Grouping, NoBoxes) {
  std::vector<TextBoxType> boxes;
  const auto groups = group_textboxes_exact_owned(LAParams(), boxes);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->empty());
}

TEST(Grouping, OneBoxIsWrappedUnflagged) {
  std::vector<TextBoxType> boxes{vbox("v", {0, 0, 10, 50})};
  const auto groups = group_textboxes_exact_owned(LAParams(), boxes);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_FALSE((*groups)[0].vertical);
  ASSERT_EQ((*groups)[0].elements.size(), 1u);
  EXPECT_EQ((*groups)[0].elements[0].box()->get_text(), "v");
  EXPECT_TRUE(boxes.empty());
}

TEST(Grouping, TwoBoxesMakeOneGroupInOrder) {
  for (const bool vertical : {false, true}) {
    std::vector<TextBoxType> boxes{hbox("a", {0, 0, 10, 10}), vertical ? vbox("b", {20, 0, 30, 10}) : hbox("b", {20, 0, 30, 10})};
    const auto groups = group_textboxes_exact_owned(LAParams(), boxes);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    const LTTextGroup& g = (*groups)[0];
    EXPECT_EQ(g.vertical, vertical);
    ASSERT_EQ(g.elements.size(), 2u);
    EXPECT_EQ(g.elements[0].box()->get_text(), "a");
    EXPECT_EQ(g.elements[1].box()->get_text(), "b");
    EXPECT_EQ(g.bbox(), (Rect{0, 0, 30, 10}));
  }
}

TEST(Grouping, MergeOrder) {
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    MergePlan expected_prefix;
  };
  const Case cases[] = {
      // A and B are closest, but a wide bar C crosses their union: every
      // candidate not put back comes first, even A with the far box D.
      {"blocked closest pair waits",
       {{0, 0, 10, 10}, {0, 20, 10, 30}, {-1000, 15, 1000, 16}, {2000, 0, 2010, 10}},
       {{0, 3}}},
      // Every candidate is blocked: the smallest is merged without a test.
      {"only deferred candidates left", {{0, 0, 10, 10}, {11, 0, 21, 10}, {5, 9, 16, 30}}, {{0, 1}, {3, 2}}},
      {"touching the union does not block", {{0, 0, 10, 10}, {20, 0, 30, 10}, {10, 10, 20, 20}}, {{0, 1}}},
      {"equal distances: smaller first id", {{0, 0, 10, 10}, {11, 0, 21, 10}, {22, 0, 32, 10}}, {{0, 1}, {3, 2}}},
      {"equal distances: smaller second id", {{0, 0, 10, 10}, {11, 0, 21, 10}, {-11, 0, -1, 10}}, {{0, 1}}},
      // Nine boxes: elements 8 and 7 share the left leaf, in centre order,
      // so their candidate lists the larger id first.
      {"pair inside a leaf keeps the leaf's order",
       {{80, 0, 89, 1}, {70, 0, 79, 1}, {60, 0, 69, 1}, {50, 0, 59, 1}, {40, 0, 49, 1}, {30, 0, 39, 1},
        {20, 0, 29, 1}, {9.5, 0, 18.5, 1}, {0, 0, 9, 1}},
       {{8, 7}}},
      {"pair across leaves lists the smaller id first",
       {{80, 0, 89, 1}, {70, 0, 79, 1}, {60, 0, 69, 1}, {50, 0, 59, 1}, {39.5, 0, 48.5, 1}, {30, 0, 39, 1},
        {20, 0, 29, 1}, {10, 0, 19, 1}, {0, 0, 9, 1}},
       {{4, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergePlan p = plan(c.boxes);
    ASSERT_EQ(p.size(), c.boxes.size() - 1);
    EXPECT_TRUE(std::equal(c.expected_prefix.begin(), c.expected_prefix.end(), p.begin()));
  }
}

TEST(Grouping, IdenticalBoxesWasteMinusTheirArea) {
  const Rect b = {3, 4, 10, 9};
  const double area = bbox_area(b);
  EXPECT_EQ(dist_key_from_geom(b, area, b, area), f64_total_key(-area));
}

TEST(Grouping, TotalKeyOrdersNaNAndSignedZeros) {
  const double values[] = {-kNaN, -std::numeric_limits<double>::infinity(), -1.0, -0.0, 0.0, 1e-300, 1.0,
                           std::numeric_limits<double>::infinity(), kNaN};
  for (std::size_t i = 0; i + 1 < std::size(values); ++i) {
    EXPECT_LT(f64_total_key(values[i]), f64_total_key(values[i + 1])) << i;
  }
}

namespace {

// The greedy procedure spelled out over every pair of live elements: the
// smallest distance among candidates not put back, put back when the union
// strictly overlaps a third live element, and when only put-back candidates
// remain the smallest of them. With distinct distances it must pick the
// same pairs as the lazy walk over the two trees.
std::vector<std::array<std::size_t, 2>> brute_force(std::vector<Rect> boxes) {
  const std::size_t n = boxes.size();
  std::vector<double> areas;
  for (const auto& b : boxes) areas.push_back(bbox_area(b));
  std::vector<bool> alive(n, true);
  std::vector<std::vector<bool>> deferred(2 * n, std::vector<bool>(2 * n, false));
  std::vector<std::array<std::size_t, 2>> out;
  for (std::size_t step = 0; step + 1 < n;) {
    struct Best {
      std::int64_t d;
      std::size_t a, b;
    };
    std::optional<Best> best, best_deferred;
    for (std::size_t a = 0; a < boxes.size(); ++a) {
      if (!alive[a]) continue;
      for (std::size_t b = a + 1; b < boxes.size(); ++b) {
        if (!alive[b]) continue;
        const Best cand{dist_key_from_geom(boxes[a], areas[a], boxes[b], areas[b]), a, b};
        auto& slot = deferred[a][b] ? best_deferred : best;
        if (!slot || cand.d < slot->d) slot = cand;
      }
    }
    Best pick{};
    if (best) {
      const Rect u = bbox_union(boxes[best->a], boxes[best->b]);
      bool blocked = false;
      for (std::size_t z = 0; z < boxes.size(); ++z) {
        if (alive[z] && z != best->a && z != best->b && plane_hit(u, boxes[z])) blocked = true;
      }
      if (blocked) {
        deferred[best->a][best->b] = true;
        continue;
      }
      pick = *best;
    } else {
      pick = *best_deferred;
    }
    alive[pick.a] = alive[pick.b] = false;
    boxes.push_back(bbox_union(boxes[pick.a], boxes[pick.b]));
    areas.push_back(bbox_area(boxes.back()));
    alive.push_back(true);
    out.push_back({pick.a, pick.b});
    ++step;
  }
  return out;
}

}  // namespace

TEST(Grouping, SameMergesAsTheGreedyProcedure) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> pos(0, 600), len(1, 120), hgt(1, 40);
  for (int page = 0; page < 600; ++page) {
    const int n = std::uniform_int_distribution<int>(2, 40)(rng);
    std::vector<Rect> boxes;
    for (int i = 0; i < n; ++i) {
      const double x = pos(rng), y = pos(rng);
      boxes.push_back({x, y, x + len(rng), y + hgt(rng)});
    }
    SCOPED_TRACE(::testing::Message() << "page " << page);
    const MergePlan p = plan(boxes);
    const auto expected = brute_force(boxes);
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
      const std::array<std::size_t, 2> got = {std::min(p[k][0], p[k][1]), std::max(p[k][0], p[k][1])};
      ASSERT_EQ(got, expected[k]) << "merge " << k;
    }
  }
}

// One tree for any page with a box; NaN and infinite boxes included.
TEST(Grouping, AlwaysOneTree) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> pos(0, 100);
  std::uniform_int_distribution<int> odd(0, 20);
  for (int page = 0; page < 300; ++page) {
    const int n = std::uniform_int_distribution<int>(1, 60)(rng);
    std::vector<TextBoxType> boxes;
    for (int i = 0; i < n; ++i) {
      const double x = std::round(pos(rng)), y = std::round(pos(rng));
      Rect r = {x, y, x + std::round(pos(rng) / 4), y + 10};
      if (odd(rng) == 0) r[static_cast<std::size_t>(odd(rng) % 4)] = kNaN;
      if (odd(rng) == 0) r[static_cast<std::size_t>(odd(rng) % 4)] = odd(rng) % 2 ? 1e308 : -std::numeric_limits<double>::infinity();
      boxes.push_back(i % 7 == 3 ? vbox("v", r) : hbox("h", r));
    }
    const auto groups = group_textboxes_exact_owned(LAParams(), boxes);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].collect_textboxes().size(), static_cast<std::size_t>(n));
  }
}

// Mutually overlapping boxes make almost every candidate wait; past the
// work budget the grouping gives up and leaves the boxes untouched.
TEST(Grouping, WorkBudget) {
  std::vector<Rect> rects;
  std::vector<TextBoxType> boxes;
  for (int i = 0; i < 60; ++i) {
    const double d = i * 0.5;
    rects.push_back({d, d, 100 + d, 100 + d});
    boxes.push_back(hbox("x", rects.back()));
  }
  EXPECT_FALSE(plan_textbox_merges(rects, 500));
  EXPECT_TRUE(plan_textbox_merges(rects, kUnlimited));
  EXPECT_GE(grouping_work_budget(60), std::size_t{100000});
  const auto copy = boxes;
  EXPECT_TRUE(group_textboxes_exact_owned(LAParams(), boxes));
  EXPECT_TRUE(boxes.empty());
  (void)copy;
}

// Pages whose plans need far more work per box than ordinary text, though
// well under the budget: each keeps its reading order (one tree holding
// every box). A budget that grew with the box count gave both up.
TEST(Grouping, PagesUnderTheWorkBudgetKeepTheirReadingOrder) {
  const struct {
    const char* name;
    std::vector<Rect> (*make)();
  } pages[] = {
      {"720 mutually overlapping boxes",
       [] {
         std::vector<Rect> out;
         for (int i = 0; i < 720; ++i) {
           const double d = i * 0.01;
           out.push_back({d, d, 100 + d, 100 + d});
         }
         return out;
       }},
      {"900 one-word labels scattered over a letter page",
       [] {
         std::vector<Rect> out;
         std::mt19937_64 rng(5);
         std::uniform_real_distribution<double> x(0, 612), y(0, 792), w(10, 60), h(6, 10);
         for (int i = 0; i < 900; ++i) {
           const double x0 = x(rng), y0 = y(rng);
           out.push_back({x0, y0, x0 + w(rng), y0 + h(rng)});
         }
         return out;
       }},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    const std::vector<Rect> rects = page.make();
    std::size_t need = 0;
    ASSERT_TRUE(plan_textbox_merges(rects, kUnlimited, &need));
    EXPECT_GT(need, 1000 * rects.size()) << "a page that needs much work per box";
    EXPECT_LE(need, grouping_work_budget(rects.size()));
    std::vector<TextBoxType> boxes;
    for (const Rect& r : rects) boxes.push_back(hbox("w", r));
    const auto groups = group_textboxes_exact_owned(LAParams(), boxes);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].collect_textboxes().size(), rects.size());
  }
}

// The budget bounds the cost of one page's plan, so it is the same for every
// page size; the work a plan needs is counted exactly as the budget counts
// it (a budget of exactly that much plans the page, one entry less gives up).
TEST(Grouping, WorkBudgetDoesNotDependOnThePageSize) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{60}, std::size_t{800}, std::size_t{5000},
                              std::size_t{20000}, std::numeric_limits<std::size_t>::max()}) {
    EXPECT_EQ(grouping_work_budget(n), limits::kMaxGroupingHeapEntries) << n;
  }
  std::vector<Rect> rects;
  for (int i = 0; i < 60; ++i) {
    const double d = i * 0.5;
    rects.push_back({d, d, 100 + d, 100 + d});
  }
  std::size_t need = 0;
  ASSERT_TRUE(plan_textbox_merges(rects, kUnlimited, &need));
  std::size_t pushed = 0;
  EXPECT_TRUE(plan_textbox_merges(rects, need, &pushed));
  EXPECT_EQ(pushed, need);
  EXPECT_FALSE(plan_textbox_merges(rects, need - 1, &pushed));
  EXPECT_GT(pushed, need - 1);
  EXPECT_TRUE(plan_textbox_merges({}, 0, &pushed));
  EXPECT_EQ(pushed, 0u);
}

// The grouping's shortcuts against the procedure as written, on pages made
// for ties: whole-number boxes on a coarse grid (equal distances, identical
// boxes, touching unions), some stacked, some overlapping, with odd values.
TEST(Grouping, SameAsTheLiteralProcedure) {
  std::mt19937_64 rng(2024);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int page = 0; page < 1500; ++page) {
    const int n = pick(1, page % 25 == 0 ? 150 : 45);
    const int style = pick(0, 3);
    std::vector<Rect> boxes;
    for (int i = 0; i < n; ++i) {
      double x = 0, y = 0, w = 0, h = 0;
      switch (style) {
        case 0:  // a grid of equal boxes, some cells doubled
          x = 30.0 * pick(0, 6);
          y = 20.0 * pick(0, 8);
          w = 20;
          h = 10;
          break;
        case 1:  // columns of paragraphs
          x = 50.0 + 270.0 * pick(0, 1);
          y = 100.0 * pick(0, 12);
          w = 225;
          h = 10.0 * pick(1, 9);
          break;
        case 2:  // small integer boxes anywhere
          x = pick(0, 60);
          y = pick(0, 60);
          w = pick(0, 12);
          h = pick(0, 12);
          break;
        default:  // overlapping stacks
          x = pick(0, 5);
          y = pick(0, 5);
          w = 20 + pick(0, 5);
          h = 20 + pick(0, 5);
          break;
      }
      Rect r = {x, y, x + w, y + h};
      if (pick(0, 80) == 0) r[static_cast<std::size_t>(pick(0, 3))] = pick(0, 1) ? 1e308 : -1e308;
      boxes.push_back(r);
    }
    SCOPED_TRACE(::testing::Message() << "page " << page << " style " << style << " boxes " << n);
    const auto fast = plan_textbox_merges(boxes, kUnlimited);
    ASSERT_TRUE(fast);
    ASSERT_EQ(*fast, quarnel::testing::literal_grouping(boxes));
  }
}

namespace {

// The grouping as it stood before its heap entries shrank and its candidate
// blocks stopped keeping their candidates: every block sorted and stored,
// 32-byte entries, no front slot. Its plans and its count of heap entries
// (the work budget) are what the grouping must still produce.
namespace reference {

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// One heap entry: an unopened node pair or a merge candidate. Ids equal
// element indices throughout the grouping, so a candidate's elements are its
// ids and a group's node pairs carry the group in id1.
//
// The order key (distance, id1, id2, kind), node pairs before candidates,
// is packed into two words compared as unsigned numbers: the distance key
// with its sign bit flipped, then id1, id2 and the kind bit. Ids are below
// 2^31 (at most 2^30 boxes, so fewer than 2^31 elements), so 31 bits each.
struct HeapEntry {
  std::uint64_t hi;
  std::uint64_t lo;
  // Node pair: the two nodes. Candidate of a block: the block in a.
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t skip;     // candidate put back after failing the overlap test
  std::uint8_t dynamic;  // node pair of the dynamic tree (a group's partners)
  std::uint8_t block;    // candidate standing for the head of a candidate block (in a)

  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  static HeapEntry node_pair(std::int64_t lower_bound, std::uint32_t id1, std::uint32_t id2, std::uint32_t x,
                             std::uint32_t y, bool dynamic) noexcept {
    return {key_hi(lower_bound), key_lo(id1, id2, false), x, y, 0, static_cast<std::uint8_t>(dynamic), 0};
  }
  static HeapEntry block_head(std::int64_t dist, std::uint32_t e1, std::uint32_t e2, std::uint32_t block) noexcept {
    return {key_hi(dist), key_lo(e1, e2, true), block, 0, 0, 0, 1};
  }

  bool is_candidate() const noexcept { return (lo & 1) != 0; }
  std::uint32_t id1() const noexcept { return static_cast<std::uint32_t>(lo >> 33); }
  std::uint32_t id2() const noexcept { return static_cast<std::uint32_t>(lo >> 1) & 0x7FFFFFFFu; }
  // A candidate's new key (a block moving on to its next candidate).
  void set_candidate(std::int64_t dist, std::uint32_t e1, std::uint32_t e2) noexcept {
    hi = key_hi(dist);
    lo = key_lo(e1, e2, true);
  }

 private:
  static std::uint64_t key_hi(std::int64_t dist) noexcept { return static_cast<std::uint64_t>(dist) ^ kSignBit; }
  static std::uint64_t key_lo(std::uint32_t id1, std::uint32_t id2, bool candidate) noexcept {
    return std::uint64_t{id1} << 33 | std::uint64_t{id2} << 1 | std::uint64_t{candidate};
  }
};

// Candidates found together (by one opening of two leaves) wait in a block,
// sorted, and only the block's smallest live candidate sits in the heap.
// The heap yields candidates in exactly the same order as if each had its
// own entry; candidates whose elements merged meanwhile are passed over
// where they would have been dropped.
struct PairRec {
  std::int64_t dist;
  std::uint32_t e1;
  std::uint32_t e2;
};
bool rec_before(const PairRec& x, const PairRec& y) noexcept {
  if (x.dist != y.dist) return x.dist < y.dist;
  if (x.e1 != y.e1) return x.e1 < y.e1;
  return x.e2 < y.e2;
}

// Heap order by (dist, id1, id2, kind). Entries put back come after all
// others; they wait in a heap of their own, so no comparison meets both.
bool before(const HeapEntry& x, const HeapEntry& y) noexcept {
  if (x.hi != y.hi) return x.hi < y.hi;
  return x.lo < y.lo;
}

// A 4-ary min-heap: half the depth of a binary heap, and the four children
// of a node share two cache lines.
class MinHeap {
 public:
  bool empty() const noexcept { return v_.empty(); }
  std::size_t size() const noexcept { return v_.size(); }
  const HeapEntry& top() const noexcept { return v_.front(); }

  void push(const HeapEntry& e) {
    v_.push_back(e);
    std::size_t i = v_.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!before(e, v_[parent])) break;
      v_[i] = v_[parent];
      i = parent;
    }
    v_[i] = e;
  }

  // Keeps the entries for which keep(entry) is true (it may raise an
  // entry's key) and restores the heap order.
  template <class Keep>
  void filter(Keep&& keep) {
    std::size_t out = 0;
    for (HeapEntry& e : v_) {
      if (keep(e)) v_[out++] = e;
    }
    v_.resize(out);
    if (out < 2) return;
    for (std::size_t i = (out - 2) / 4 + 1; i-- > 0;) sift_down(i, v_[i]);
  }

  HeapEntry pop() {
    const HeapEntry out = v_.front();
    const HeapEntry last = v_.back();
    v_.pop_back();
    if (!v_.empty()) sift_down(0, last);
    return out;
  }

 private:
  // Places e at position i or below, moving smaller children up.
  void sift_down(std::size_t i, const HeapEntry e) {
    const std::size_t n = v_.size();
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      // The first smallest child (ties go to the left).
      std::size_t best = first;
      if (first + 4 <= n) {
        const std::size_t l = before(v_[first + 1], v_[first]) ? first + 1 : first;
        const std::size_t r = before(v_[first + 3], v_[first + 2]) ? first + 3 : first + 2;
        best = before(v_[r], v_[l]) ? r : l;
      } else {
        for (std::size_t c = first + 1; c < n; ++c) {
          if (before(v_[c], v_[best])) best = c;
        }
      }
      if (!before(v_[best], e)) break;
      v_[i] = v_[best];
      i = best;
    }
    v_[i] = e;
  }

  std::vector<HeapEntry> v_;
};

// The grouping's heap as three heaps. Candidates put back sort after
// everything else and wait in their own heap. Of the rest, entries that sort
// before everything pending go to a small hot heap, the others to the cold
// one; popping takes the smaller of the two tops. Most node pairs are opened
// right after they are made, so they never touch the large cold heap.
class SplitHeap {
 public:
  enum Source : std::uint8_t { kHot, kCold, kDeferred };

  bool empty() const noexcept { return hot_.empty() && cold_.empty() && deferred_.empty(); }
  std::size_t size_of(Source s) const noexcept { return heap(s).size(); }

  void push(const HeapEntry& e) {
    if (e.skip != 0) {
      deferred_.push(e);
    } else if (!cold_.empty() && before(e, cold_.top())) {
      hot_.push(e);
    } else {
      cold_.push(e);
    }
  }

  HeapEntry pop(Source& from) {
    if (hot_.empty() && cold_.empty()) {
      from = kDeferred;
    } else if (cold_.empty() || (!hot_.empty() && before(hot_.top(), cold_.top()))) {
      from = kHot;
    } else {
      from = kCold;
    }
    return heap(from).pop();
  }

  template <class Keep>
  void filter(Source s, Keep&& keep) {
    heap(s).filter(keep);
  }

 private:
  MinHeap& heap(Source s) noexcept { return s == kHot ? hot_ : s == kCold ? cold_ : deferred_; }
  const MinHeap& heap(Source s) const noexcept { return s == kHot ? hot_ : s == kCold ? cold_ : deferred_; }

  MinHeap hot_;
  MinHeap cold_;
  MinHeap deferred_;
};

class ReferenceGrouper {
 public:
  ReferenceGrouper(std::span<const Rect> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
    const std::size_t total = 2 * n_ - 1;
    bboxes_.reserve(total);
    areas_.reserve(total);
    done_.reserve(total);
    last_blocker_.assign(n_, kNoBlocker);
    last_blocker_.reserve(total);
    elems_.reserve(total);
    plan_.reserve(n_ - 1);
    std::vector<PlaneElem> plane_elems;
    plane_elems.reserve(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      bboxes_.push_back(boxes[i]);
      areas_.push_back(bbox_area(boxes[i]));
      done_.push_back(0);
      elems_.push_back({boxes[i], i});
      plane_elems.push_back({boxes[i], i});
    }
    plane_.extend(std::move(plane_elems));
    SpatialNode::build(elems_, static_nodes_);
    dynamic_ = DynamicSpatialTree::build(elems_);
    // Live boxes below each static node, to drop node pairs that can no
    // longer yield a candidate (the static tree never changes, and a merged
    // box never comes back).
    static_parent_.assign(static_nodes_.size(), kNoNode);
    static_live_.assign(static_nodes_.size(), 0);
    static_leaf_.assign(n_, 0);
    for (std::size_t p = 0; p < static_nodes_.size(); ++p) {
      const SpatialNode& node = static_nodes_[p];
      static_live_[p] = node.count;
      if (node.is_leaf()) {
        for (const std::size_t e : node.element_indices) static_leaf_[e] = p;
      } else {
        static_parent_[node.left_child] = p;
        static_parent_[node.right_child] = p;
      }
    }
  }

  std::optional<MergePlan> run() {
    if (n_ >= 2) new_initial(0, 0);
    // Once a single element is left nothing can merge any more; what the
    // heap still holds could only yield candidates that would be dropped.
    while (!heap_.empty() && !exhausted_ && plan_.size() + 1 < n_) {
      SplitHeap::Source from = SplitHeap::kHot;
      HeapEntry e = heap_.pop(from);
      if (from != SplitHeap::kHot && is_stale(e) && ++stale_pops_[from] * 16 >= heap_.size_of(from)) compact(from);
      if (!e.is_candidate()) {
        if (yields_nothing(e)) continue;
        expand(e);
        continue;
      }
      if (e.block != 0) {
        // The block's head, live when it was put in the heap.
        const std::uint32_t b = e.a;
        ++block_pos_[b];
        if (done_[e.id1()] == 0 && done_[e.id2()] == 0) handle_pair(e);
        requeue_block(b);
        continue;
      }
      if (done_[e.id1()] == 0 && done_[e.id2()] == 0) handle_pair(e);
    }
    if (exhausted_) return std::nullopt;
    return std::move(plan_);
  }

  // Heap entries pushed so far, as the work budget counts them.
  std::size_t pushes() const noexcept { return pushes_;
  }

 private:
  void push(const HeapEntry& e) {
    if (++pushes_ > budget_) {
      exhausted_ = true;
      return;
    }
    heap_.push(e);
  }

  static std::uint32_t u32(std::size_t v) noexcept { return static_cast<std::uint32_t>(v); }

  // A live candidate at the top of the heap: put back when its union box
  // strictly overlaps a third live element (unless it was put back before),
  // else merged.
  void handle_pair(HeapEntry e) {
    if (e.skip == 0 && blocked(e.id1(), e.id2())) {
      e.skip = 1;
      e.block = 0;
      e.a = 0;
      push(e);
      return;
    }
    merge(e.id1(), e.id2());
  }

  // Whether the union box of e1 and e2 strictly overlaps a third live
  // element. The neighbours of an element block its candidates again and
  // again, so the element that blocked the last candidate of e1 or of e2 is
  // tried before the plane is searched.
  bool blocked(std::size_t e1, std::size_t e2) {
    const Rect u = bbox_union(bboxes_[e1], bboxes_[e2]);
    for (const std::size_t e : {e1, e2}) {
      const std::size_t z = last_blocker_[e];
      if (z != kNoBlocker && done_[z] == 0 && z != e1 && z != e2 && plane_hit(u, bboxes_[z])) return true;
    }
    std::size_t found = kNoBlocker;
    const bool hit = plane_.any_with_indices(u, [&](const PlaneElem& p) {
      if (done_[p.idx] != 0 || p.idx == e1 || p.idx == e2) return false;
      found = p.idx;
      return true;
    });
    if (hit) last_blocker_[e1] = last_blocker_[e2] = found;
    return hit;
  }

  // Starts a block from the candidates gathered in pending_.
  void flush_block() {
    if (pending_.empty()) return;
    if (pushes_ + pending_.size() > budget_) {
      exhausted_ = true;
      pending_.clear();
      return;
    }
    pushes_ += pending_.size() - 1;  // the head's entry counts in push()
    std::sort(pending_.begin(), pending_.end(), rec_before);
    const auto b = u32(block_begin_.size());
    block_begin_.push_back(recs_.size());
    block_len_.push_back(static_cast<std::uint8_t>(pending_.size()));
    block_pos_.push_back(0);
    recs_.insert(recs_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    const PairRec& head = recs_[block_begin_[b]];
    push(HeapEntry::block_head(head.dist, head.e1, head.e2, b));
  }

  // Puts the block's next live candidate in the heap, or frees the block.
  void requeue_block(std::uint32_t b) {
    const PairRec* recs = &recs_[block_begin_[b]];
    std::uint8_t pos = block_pos_[b];
    while (pos < block_len_[b] && (done_[recs[pos].e1] != 0 || done_[recs[pos].e2] != 0)) ++pos;
    block_pos_[b] = pos;
    if (pos == block_len_[b]) return;
    heap_.push(HeapEntry::block_head(recs[pos].dist, recs[pos].e1, recs[pos].e2, b));
  }

  // A node pair none of whose expansions can push a candidate, now or later:
  // a group's pairs once the group is merged (every candidate of its pairs
  // holds it), or static nodes without two live boxes between them. Dropping
  // such an entry changes nothing but the work done.
  bool yields_nothing(const HeapEntry& e) const noexcept {
    if (e.dynamic != 0) return done_[e.id1()] != 0;
    return static_nodes_dead(e.a, e.b);
  }
  // An entry that will do nothing when it comes out of the heap.
  bool is_stale(const HeapEntry& e) const noexcept {
    if (!e.is_candidate()) return yields_nothing(e);
    return done_[e.id1()] != 0 || done_[e.id2()] != 0;
  }

  // Most entries of the large heap wait there until their elements have
  // long merged. When popping them has cost a sixteenth of the heap's size,
  // one sweep drops every stale entry (and moves each block on to its next
  // live candidate), which costs less than popping them one by one. The
  // order in which live entries come out is unchanged.
  void compact(SplitHeap::Source from) {
    stale_pops_[from] = 0;
    heap_.filter(from, [this](HeapEntry& e) {
      if (!e.is_candidate()) return !yields_nothing(e);
      if (e.block == 0) return done_[e.id1()] == 0 && done_[e.id2()] == 0;
      if (done_[e.id1()] == 0 && done_[e.id2()] == 0) return true;
      const std::uint32_t b = e.a;
      const PairRec* recs = &recs_[block_begin_[b]];
      std::uint8_t pos = block_pos_[b];
      while (pos < block_len_[b] && (done_[recs[pos].e1] != 0 || done_[recs[pos].e2] != 0)) ++pos;
      block_pos_[b] = pos;
      if (pos == block_len_[b]) return false;
      e.set_candidate(recs[pos].dist, recs[pos].e1, recs[pos].e2);
      return true;
    });
  }

  bool static_nodes_dead(std::size_t x, std::size_t y) const noexcept {
    return x == y ? static_live_[x] < 2 : static_live_[x] == 0 || static_live_[y] == 0;
  }

  void push_pair(std::int64_t dist, std::size_t e1, std::size_t e2) { pending_.push_back({dist, u32(e1), u32(e2)}); }

  void new_initial(std::size_t x, std::size_t y) {
    const NodeStats& sx = static_nodes_[x].stats;
    const NodeStats& sy = static_nodes_[y].stats;
    std::uint64_t id1 = 0, id2 = 0;
    if (x == y) {
      if (sx.second_min_py_id == kNoId) return;
      if (static_nodes_dead(x, y)) return;
      id1 = sx.min_py_id;
      id2 = sx.second_min_py_id;
    } else {
      if (static_nodes_dead(x, y)) return;
      id1 = std::min(sx.min_py_id, sy.min_py_id);
      id2 = std::max(sx.min_py_id, sy.min_py_id);
    }
    push(HeapEntry::node_pair(calc_dist_lower_bound(sx, sy), u32(id1), u32(id2), u32(x), u32(y), false));
  }

  void new_group_other(std::size_t g, std::size_t x, std::size_t y) {
    const NodeStats& sx = dynamic_.nodes[x].stats;
    const NodeStats& sy = dynamic_.nodes[y].stats;
    push(HeapEntry::node_pair(calc_dist_lower_bound(sx, sy), u32(g), u32(sy.min_py_id), u32(x), u32(y), true));
  }

  void expand(const HeapEntry& e) {
    const std::vector<SpatialNode>& nodes = e.dynamic != 0 ? dynamic_.nodes : static_nodes_;
    const std::size_t a = e.a, b = e.b;
    const SpatialNode& na = nodes[a];
    const SpatialNode& nb = nodes[b];
    if (na.is_leaf() && nb.is_leaf()) {
      if (e.dynamic != 0) {
        leaf_group_other(e.id1(), a, nb);
      } else {
        leaf_initial(a, b, na, nb);
      }
      flush_block();
      return;
    }
    const bool open_a = !na.is_leaf() && na.count >= nb.count;
    const std::size_t s = open_a ? a : b;
    const std::size_t o = open_a ? b : a;
    const std::size_t l = nodes[s].left_child, r = nodes[s].right_child;
    if (e.dynamic == 0) {
      if (a == b) {
        new_initial(l, l);
        new_initial(r, r);
        new_initial(l, r);
      } else {
        new_initial(l, o);
        new_initial(r, o);
      }
      return;
    }
    const std::size_t g = e.id1();
    if (open_a) {
      new_group_other(g, dynamic_.contains_elem(l, g) ? l : r, o);
    } else {
      new_group_other(g, a, l);
      new_group_other(g, a, r);
    }
  }

  void leaf_initial(std::size_t a, std::size_t b, const SpatialNode& na, const SpatialNode& nb) {
    if (a == b) {
      const auto& list = na.element_indices;
      for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          const std::size_t ei = list[i], ej = list[j];
          if (done_[ei] != 0 || done_[ej] != 0) continue;
          push_pair(dist_key_from_geom(bboxes_[ei], areas_[ei], bboxes_[ej], areas_[ej]), ei, ej);
        }
      }
      return;
    }
    for (const std::size_t ea : na.element_indices) {
      if (done_[ea] != 0) continue;
      for (const std::size_t eb : nb.element_indices) {
        if (done_[eb] != 0) continue;
        const std::int64_t d = dist_key_from_geom(bboxes_[ea], areas_[ea], bboxes_[eb], areas_[eb]);
        if (ea < eb) {
          push_pair(d, ea, eb);
        } else {
          push_pair(d, eb, ea);
        }
      }
    }
  }

  void leaf_group_other(std::size_t k, std::size_t a, const SpatialNode& nb) {
    if (!dynamic_.contains_elem(a, k) || done_[k] != 0) return;
    for (const std::size_t e : nb.element_indices) {
      if (e == k || done_[e] != 0) continue;
      push_pair(dist_key_from_geom(bboxes_[k], areas_[k], bboxes_[e], areas_[e]), k, e);
    }
  }

  void merge(std::size_t e1, std::size_t e2) {
    done_[e1] = 1;
    done_[e2] = 1;
    for (const std::size_t e : {e1, e2}) {
      if (e >= n_) continue;
      for (std::size_t p = static_leaf_[e]; p != kNoNode; p = static_parent_[p]) --static_live_[p];
    }
    // Merged elements stay hidden behind their done flags; taking them out
    // of the plane only spares later overlap tests from walking past them.
    plane_.remove_by_id(e1);
    plane_.remove_by_id(e2);
    const std::size_t m = bboxes_.size();
    const Rect u = bbox_union(bboxes_[e1], bboxes_[e2]);
    plane_.add({u, m});
    bboxes_.push_back(u);
    areas_.push_back(bbox_area(u));
    done_.push_back(0);
    last_blocker_.push_back(kNoBlocker);
    elems_.push_back({u, m});
    plan_.push_back({u32(e1), u32(e2)});
    const std::size_t leaf = dynamic_.insert(m, u, m, elems_);
    new_group_other(m, leaf, dynamic_.root);
  }

  std::size_t n_;
  std::size_t budget_;
  std::size_t pushes_ = 0;
  std::size_t stale_pops_[3] = {0, 0, 0};
  bool exhausted_ = false;
  std::vector<Rect> bboxes_;
  std::vector<double> areas_;
  std::vector<std::uint8_t> done_;
  // Per element: the element found blocking its last blocked candidate.
  static constexpr std::size_t kNoBlocker = ~std::size_t{0};
  std::vector<std::size_t> last_blocker_;
  std::vector<TreeElem> elems_;
  Plane<PlaneElem> plane_;
  std::vector<SpatialNode> static_nodes_;
  std::vector<std::size_t> static_parent_;
  std::vector<std::size_t> static_live_;
  std::vector<std::size_t> static_leaf_;
  DynamicSpatialTree dynamic_;
  SplitHeap heap_;
  std::vector<PairRec> pending_;
  // Blocks: their candidates are recs_[block_begin_, + block_len_), the
  // next one to offer at block_pos_.
  std::vector<PairRec> recs_;
  std::vector<std::size_t> block_begin_;
  std::vector<std::uint8_t> block_len_;
  std::vector<std::uint8_t> block_pos_;
  MergePlan plan_;
};

}  // namespace reference

struct ReferenceRun {
  std::optional<MergePlan> plan;
  std::size_t pushes = 0;
};

ReferenceRun reference_plan(const std::vector<Rect>& boxes) {
  if (boxes.empty()) return {MergePlan{}, 0};
  reference::ReferenceGrouper g(boxes, kUnlimited);
  ReferenceRun out;
  out.plan = g.run();
  out.pushes = g.pushes();
  return out;
}

// Pages that stress the grouping's order: ties, put-back candidates, odd
// coordinates, boxes found twice through a group's partners.
struct PageKind {
  const char* name;
  std::vector<Rect> (*make)(std::mt19937_64& rng, int n);
};

double uniform(std::mt19937_64& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int uniform_int(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

const PageKind kPageKinds[] = {
    {"random boxes",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       for (int i = 0; i < n; ++i) {
         const double x = uniform(rng, 0, 600), y = uniform(rng, 0, 800);
         out.push_back({x, y, x + uniform(rng, 1, 150), y + uniform(rng, 1, 30)});
       }
       return out;
     }},
    {"duplicates and equal distances",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       for (int i = 0; i < n; ++i) {
         if (!out.empty() && uniform_int(rng, 0, 2) == 0) {
           out.push_back(out[static_cast<std::size_t>(uniform_int(rng, 0, static_cast<int>(out.size()) - 1))]);
           continue;
         }
         const double x = 10.0 * uniform_int(rng, 0, 8), y = 10.0 * uniform_int(rng, 0, 8);
         out.push_back({x, y, x + 10.0 * uniform_int(rng, 1, 3), y + 10.0 * uniform_int(rng, 1, 2)});
       }
       return out;
     }},
    {"nested and overlapping",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       for (int i = 0; i < n; ++i) {
         const double x = uniform_int(rng, 0, 40), y = uniform_int(rng, 0, 40);
         out.push_back({x, y, x + uniform_int(rng, 1, 60), y + uniform_int(rng, 1, 60)});
       }
       return out;
     }},
    {"NaN and infinite coordinates",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       const double odd[] = {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             1e308, -1e308, -0.0};
       for (int i = 0; i < n; ++i) {
         const double x = uniform_int(rng, 0, 100), y = uniform_int(rng, 0, 100);
         Rect r = {x, y, x + uniform_int(rng, -5, 30), y + uniform_int(rng, -5, 20)};
         if (uniform_int(rng, 0, 5) == 0) r[static_cast<std::size_t>(uniform_int(rng, 0, 3))] = odd[uniform_int(rng, 0, 5)];
         out.push_back(r);
       }
       return out;
     }},
    {"word grid",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       const int cols = uniform_int(rng, 1, 12);
       for (int i = 0; i < n; ++i) {
         const double x = 60.0 * (i % cols), y = 780.0 - 20.0 * (i / cols);
         out.push_back({x, y, x + 20 + uniform_int(rng, 0, 1) * 15, y + 10});
       }
       return out;
     }},
    {"two columns",
     [](std::mt19937_64& rng, int n) {
       std::vector<Rect> out;
       for (int i = 0; i < n; ++i) {
         const double x = 50.0 + 270.0 * (i % 2), top = 760.0 - 24.0 * (i / 2);
         out.push_back({x, top - 10.0 * uniform_int(rng, 1, 3), x + 225 - uniform_int(rng, 0, 3) * 40, top});
       }
       return out;
     }},
};

}  // namespace

// The grouping against the reference on every page kind and sizes up to
// 400: the same merges in the same order with the same element first, and
// the same verdict for every work budget (it gives up exactly when the
// reference pushed more entries than the budget allows).
TEST(Grouping, SameAsTheReferenceGrouper) {
  for (const PageKind& kind : kPageKinds) {
    std::mt19937_64 rng(11);
    for (int page = 0; page < 106; ++page) {
      const int n = page < 100 ? uniform_int(rng, 0, 60) : uniform_int(rng, 60, 400);
      const std::vector<Rect> boxes = kind.make(rng, n);
      SCOPED_TRACE(::testing::Message() << kind.name << ", page " << page << ", " << n << " boxes");
      const ReferenceRun expected = reference_plan(boxes);
      ASSERT_TRUE(expected.plan);
      const auto got = plan_textbox_merges(boxes, kUnlimited);
      ASSERT_TRUE(got);
      ASSERT_EQ(*got, *expected.plan);
      EXPECT_TRUE(plan_textbox_merges(boxes, expected.pushes));
      if (expected.pushes > 0) {
        EXPECT_FALSE(plan_textbox_merges(boxes, expected.pushes - 1));
      }
    }
  }
}

// A merge chain as deep as the page has boxes: applying, ordering, numbering,
// collecting, copying and dropping the tree never recurse.
TEST(Grouping, DeepChainIsHandledWithoutRecursion) {
  constexpr std::uint32_t n = 200000;
  std::vector<TextGroupElement> elements;
  elements.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double y = -static_cast<double>(i) * 12;
    elements.emplace_back(hbox("x", {0, y, 5, y + 10}));
  }
  MergePlan plan{{0, 1}};
  for (std::uint32_t i = 2; i < n; ++i) plan.push_back({n + i - 2, i});
  std::vector<LTTextGroup> groups = apply_merge_plan(std::move(elements), plan);
  ASSERT_EQ(groups.size(), 1u);
  groups[0].analyze(LAParams());
  IndexAssigner assigner;
  assigner.run(groups[0]);
  EXPECT_EQ(assigner.index, static_cast<std::int32_t>(n));
  const auto boxes = groups[0].collect_textboxes();
  ASSERT_EQ(boxes.size(), n);
  EXPECT_EQ(boxes.front().index(), 0);
  const LTTextGroup copy = groups[0];
  EXPECT_EQ(copy.collect_textboxes().size(), n);
}
