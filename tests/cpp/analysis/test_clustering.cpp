#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "analysis_support.hpp"
#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/merge_budget.hpp"
#include "literal_grouping.hpp"
#include "reference_grouper.hpp"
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

// The grouping of a page's boxes as the layout analysis runs it: the plan,
// within both work budgets, made on the boxes' bounds (which the analysis
// reads from its store, where they are the same), then carried out. On
// success the boxes have moved into the groups; when a budget runs out
// nothing comes back.
std::optional<LayoutVector<LTTextGroup>> group_as_the_analysis_does(std::vector<TextBoxType>& boxes) {
  std::vector<Rect> bounds;
  bounds.reserve(boxes.size());
  for (const TextBoxType& b : boxes) bounds.push_back(b.bbox());
  const auto merges = plan_textbox_merges(bounds, grouping_work_budget(), nullptr, grouping_overlap_budget());
  if (!merges) return std::nullopt;
  return apply_merge_plan(boxes, *merges);
}

}  // namespace

TEST(Grouping, NoBoxes) {
  std::vector<TextBoxType> boxes;
  const auto groups = group_as_the_analysis_does(boxes);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->empty());
}

TEST(Grouping, OneBoxIsWrappedUnflagged) {
  std::vector<TextBoxType> boxes{vbox("v", {0, 0, 10, 50})};
  const auto groups = group_as_the_analysis_does(boxes);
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
    const auto groups = group_as_the_analysis_does(boxes);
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
    const auto groups = group_as_the_analysis_does(boxes);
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
  EXPECT_GE(grouping_work_budget(), std::size_t{100000});
  const auto copy = boxes;
  EXPECT_TRUE(group_as_the_analysis_does(boxes));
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
    EXPECT_LE(need, grouping_work_budget());
    std::vector<TextBoxType> boxes;
    for (const Rect& r : rects) boxes.push_back(hbox("w", r));
    const auto groups = group_as_the_analysis_does(boxes);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].collect_textboxes().size(), rects.size());
  }
}

// `n` boxes each overlapping all the others, shifted by a hundredth along
// the diagonal.
std::vector<Rect> overlapping(int n) {
  std::vector<Rect> out;
  for (int i = 0; i < n; ++i) {
    const double d = i * 0.01;
    out.push_back({d, d, 100 + d, 100 + d});
  }
  return out;
}

// A connected set of strictly overlapping boxes makes the plan put back
// every candidate it touches. Past the overlap budget of limits.hpp such a
// set is given up before any work, though its whole plan would fit the
// heap budget; the reported need is above the overlap budget and at most
// what the plan needs. The largest set that passes still gets its plan.
TEST(Grouping, OverlappingSetPastTheOverlapBudgetIsGivenUpBeforeThePlan) {
  const auto jittered = [](int n) {
    std::vector<Rect> out;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(0, 3);
    for (int i = 0; i < n; ++i) {
      const double x = jitter(rng), y = jitter(rng);
      out.push_back({x, y, x + 0.556, y + 1});
    }
    return out;
  };
  const struct {
    const char* name;
    std::vector<Rect> rects;
    bool planned;
  } pages[] = {
      {"1,009 mutually overlapping boxes", overlapping(1009), true},
      {"1,010 mutually overlapping boxes", overlapping(1010), false},
      {"1,500 glyph boxes jittered inside a 3 by 3 square", jittered(1500), false},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    std::size_t need = 0;
    ASSERT_TRUE(plan_textbox_merges(page.rects, kUnlimited, &need));
    ASSERT_LE(need, grouping_work_budget()) << "a plan that fits the heap budget";
    std::size_t reported = 0;
    const auto plan = plan_textbox_merges(page.rects, grouping_work_budget(), &reported, grouping_overlap_budget());
    EXPECT_EQ(plan.has_value(), page.planned);
    if (!page.planned) {
      EXPECT_GT(reported, grouping_overlap_budget());
      EXPECT_LE(reported, need);
    }
    std::vector<TextBoxType> boxes;
    for (const Rect& r : page.rects) boxes.push_back(hbox("w", r));
    EXPECT_EQ(group_as_the_analysis_does(boxes).has_value(), page.planned);
  }
}

// The budget bounds the cost of one page's plan, so it is one figure for
// every page size; the work a plan needs is counted exactly as the budget
// counts it (a budget of exactly that much plans the page, one entry less
// gives up).
TEST(Grouping, WorkBudgetDoesNotDependOnThePageSize) {
  EXPECT_EQ(grouping_work_budget(), limits::kMaxGroupingHeapEntries);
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

// The sweep that foresees a plan's work from the boxes' overlaps stops after
// its budget of box comparisons with what it has found, however many boxes
// are open at once. A comparison links at most one more box into a set, so
// a budget of b comparisons never shows a set of more than b + 1 boxes; and
// a wall of boxes that are open together but only touch spends the budget
// before a set of overlapping boxes beyond it is reached. The threshold is
// one that only the whole page would pass, so that nothing but the budget
// stops the sweep early.
TEST(Grouping, FirstLevelSweepKeepsToItsComparisonBudget) {
  // k by k unit cells that touch (k of them open at a time along either
  // axis, no two overlapping), then m mutually overlapping boxes beyond the
  // grid's far corner, which a sweep along either axis meets last.
  const auto overlapping_behind_cells = [](int k, int m) {
    std::vector<Rect> out;
    for (int col = 0; col < k; ++col) {
      for (int row = 0; row < k; ++row) out.push_back({1.0 * col, 1.0 * row, col + 1.0, row + 1.0});
    }
    for (int i = 0; i < m; ++i) {
      const double d = k + 1 + i * 0.01;
      out.push_back({d, d, d + 1, d + 1});
    }
    return out;
  };
  constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* name;
    std::vector<Rect> rects;
    std::uint64_t budget;
    // The fewest and the most boxes of the largest set the sweep may report.
    std::uint64_t at_least, at_most;
  } cases[] = {
      {"2,000 mutually overlapping boxes, no comparison", overlapping(2000), 0, 1, 1},
      {"2,000 mutually overlapping boxes, 1,000 comparisons", overlapping(2000), 1000, 3, 1001},
      // Met one by one, each box compared with every box before it: it
      // joins the set with its first comparison, and its others link
      // nothing new. So b comparisons show exactly the set they reach.
      {"10 mutually overlapping boxes, 1 comparison", overlapping(10), 1, 2, 2},
      {"10 mutually overlapping boxes, 2 comparisons", overlapping(10), 2, 3, 3},
      {"10 mutually overlapping boxes, 3 comparisons", overlapping(10), 3, 3, 3},
      {"10 mutually overlapping boxes, 4 comparisons", overlapping(10), 4, 4, 4},
      {"40 overlapping boxes behind 64 x 64 touching cells, 10,000 comparisons", overlapping_behind_cells(64, 40),
       10000, 1, 1},
      {"40 overlapping boxes behind 64 x 64 touching cells, no budget", overlapping_behind_cells(64, 40), kNoBudget,
       40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t threshold = entries_foreseen(c.rects.size()) - 1;
    const std::uint64_t foreseen = first_level_entries(c.rects, threshold, c.budget);
    EXPECT_GE(foreseen, entries_foreseen(c.at_least));
    EXPECT_LE(foreseen, entries_foreseen(c.at_most));
  }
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

using quarnel::testing::reference_plan;
using quarnel::testing::ReferenceRun;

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

// Under any budget below what a plan needs, the plan fails and reports more
// than the budget, but never more than the plan needs: what it pushed before
// giving up, or what its overlapping boxes showed it would push before any
// of the work (the reference's count is the need). Budgets from nothing to
// one entry short, on every page kind, including pages of mutually
// overlapping or densely crowded boxes where that foresight gives up.
TEST(Grouping, BudgetsBelowThePlansNeedFailAndReportMoreThanTheBudget) {
  std::vector<std::pair<std::string, std::vector<Rect>>> pages;
  for (const PageKind& kind : kPageKinds) {
    std::mt19937_64 rng(23);
    for (const int n : {2, 9, 40, 150, 400}) pages.emplace_back(std::string(kind.name) + ", " + std::to_string(n), kind.make(rng, n));
  }
  for (const int n : {9, 60, 300}) {
    std::vector<Rect> overlapping, crowded;
    std::mt19937_64 rng(31);
    for (int i = 0; i < n; ++i) {
      const double d = i * 0.01;
      overlapping.push_back({d, d, 100 + d, 100 + d});
      // Glyphs jittered inside a 3 by 3 square: not all overlap each other.
      const double x = uniform(rng, 0, 2), y = uniform(rng, 0, 2);
      crowded.push_back({x, y, x + 1, y + 1});
    }
    pages.emplace_back("overlapping, " + std::to_string(n), overlapping);
    pages.emplace_back("crowded, " + std::to_string(n), crowded);
  }
  for (const auto& [name, boxes] : pages) {
    SCOPED_TRACE(name);
    const std::size_t need = reference_plan(boxes).pushes;
    for (const std::size_t budget : {std::size_t{0}, need / 4, need / 2, need - need / 8, need - 1}) {
      if (budget >= need) continue;
      SCOPED_TRACE(::testing::Message() << "budget " << budget << " of " << need);
      std::size_t reported = 0;
      EXPECT_FALSE(plan_textbox_merges(boxes, budget, &reported));
      EXPECT_GT(reported, budget);
      EXPECT_LE(reported, need);
    }
  }
}

// A merge chain as deep as the page has boxes: applying, ordering, numbering,
// collecting, copying and dropping the tree never recurse.
TEST(Grouping, DeepChainIsHandledWithoutRecursion) {
  constexpr std::uint32_t n = 200000;
  LayoutVector<TextGroupElement> elements;
  elements.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double y = -static_cast<double>(i) * 12;
    elements.emplace_back(hbox("x", {0, y, 5, y + 10}));
  }
  MergePlan plan{{0, 1}};
  for (std::uint32_t i = 2; i < n; ++i) plan.push_back({n + i - 2, i});
  LayoutVector<LTTextGroup> groups = apply_merge_plan(std::move(elements), plan);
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
