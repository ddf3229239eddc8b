#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "analysis_support.hpp"
#include "literal_boxes.hpp"
#include "quarnel/layout/analysis/grouping.hpp"
#include "quarnel/limits.hpp"
#include "support/limited_child.hpp"

using namespace quarnel;
using namespace quarnel::analysis;
using quarnel::testing::push_line;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

LAParams margin(double m) {
  LAParams p;
  p.line_margin = m;
  return p;
}

struct LineSpec {
  Rect bbox;
  bool vertical = false;
};

// The boxes as lists of input positions.
std::vector<std::vector<std::size_t>> group(const std::vector<LineSpec>& lines, double line_margin) {
  LayoutArena arena;
  std::vector<LineId> ids;
  for (const auto& l : lines) ids.push_back(push_line(arena, l.bbox, l.vertical));
  const auto boxes = group_textlines_arena(margin(line_margin), arena, ids);
  std::vector<std::vector<std::size_t>> out;
  for (const BoxId b : boxes) {
    std::vector<std::size_t> box;
    for (const LineId l : arena.boxes[b].lines) box.push_back(l);
    out.push_back(box);
  }
  return out;
}

using Boxes = std::vector<std::vector<std::size_t>>;

}  // namespace

TEST(LinesIntoBoxes, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<LineSpec> lines;
    double line_margin;
    Boxes expected;
  };
  const Case cases[] = {
      {"no line", {}, 0.5, {}},
      {"one line", {{{0, 0, 100, 10}}}, 0.5, {{0}}},
      {"gap 4 below d = 5", {{{0, 20, 100, 30}}, {{0, 6, 80, 16}}}, 0.5, {{1, 0}}},
      {"gap exactly d only touches", {{{0, 20, 100, 30}}, {{0, 5, 80, 15}}}, 0.5, {{0}, {1}}},
      {"taller line reaches the shorter one", {{{0, 20, 100, 30}}, {{0, 0, 80, 16}}}, 0.5, {{1, 0}}},
      {"edges and centres all too far", {{{0, 20, 100, 30}}, {{60, 6, 80, 16}}}, 0.5, {{0}, {1}}},
      {"right edges exactly d apart", {{{0, 20, 100, 30}}, {{80, 6, 95, 16}}}, 0.5, {{1, 0}}},
      {"horizontal never joins vertical", {{{0, 0, 100, 10}}, {{40, -20, 50, 30}, true}}, 0.5, {{0}, {1}}},
      {"margin 0 needs strict overlap and an equal edge", {{{0, 0, 100, 10}}, {{0, 5, 50, 15}}}, 0.0, {{1, 0}}},
      {"margin 0 with touching lines", {{{0, 0, 100, 10}}, {{0, 10, 50, 20}}}, 0.0, {{0}, {1}}},
      {"three stacked lines merge in reverse", {{{0, 40, 100, 50}}, {{0, 26, 100, 36}}, {{0, 12, 100, 22}}},
       0.5, {{2, 1, 0}}},
      {"negative margin keeps every line alone", {{{0, 0, 100, 10}}, {{0, 0, 100, 10}}}, -0.5, {{0}, {1}}},
      {"NaN line stays alone", {{{kNaN, 0, 100, 10}}, {{0, 0, 100, 10}}}, 0.5, {{0}, {1}}},
      {"vertical lines join across their width", {{{0, 0, 10, 100}, true}, {{14, 0, 24, 100}, true}}, 0.5,
       {{1, 0}}},
      // Vertical lines align by their ends along y: tops, bottoms or centres
      // within d = line_margin x width.
      {"vertical lines with equal tops", {{{0, 0, 10, 100}, true}, {{14, 40, 24, 100}, true}}, 0.5, {{1, 0}}},
      {"vertical lines with equal bottoms", {{{0, 0, 10, 100}, true}, {{14, 0, 24, 30}, true}}, 0.5, {{1, 0}}},
      {"vertical lines with centres d apart", {{{0, 0, 10, 100}, true}, {{14, 35, 24, 75}, true}}, 0.5, {{1, 0}}},
      {"vertical lines whose ends and centres are all too far", {{{0, 0, 10, 100}, true}, {{14, 20, 24, 60}, true}},
       0.5, {{0}, {1}}},
      {"wider vertical line reaches the narrower one", {{{0, 0, 10, 100}, true}, {{14, 40, 30, 100}, true}}, 0.5,
       {{1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group(c.lines, c.line_margin), c.expected);
  }
}

// A later line whose slot absorbs an earlier box: the box is emitted at the
// turn of its lowest line.
TEST(LinesIntoBoxes, AbsorbedBoxIsEmittedAtItsLowestLine) {
  const std::vector<LineSpec> lines = {
      {{0, 100, 100, 110}},  // 0: alone at first
      {{0, 0, 100, 10}},     // 1
      {{0, 14, 100, 24}},    // 2: joins 1
      {{0, 86, 100, 96}},    // 3: joins 0, listed first
      {{0, 28, 100, 38}},    // 4
      {{500, 0, 600, 10}},   // 5: far away
  };
  const Boxes boxes = group(lines, 0.5);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], (std::vector<std::size_t>{3, 0}));
  EXPECT_EQ(boxes[1], (std::vector<std::size_t>{4, 2, 1}));
  EXPECT_EQ(boxes[2], (std::vector<std::size_t>{5}));
}

namespace {

// Random pages made to hit the corner cases of the merge: lines on a coarse
// grid (equal edges, touching bands, identical lines), mixed orientations,
// odd margins and the occasional NaN or infinite coordinate.
struct PageGen {
  std::mt19937_64 rng;
  explicit PageGen(std::uint64_t seed) : rng(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  double coord(double step, int steps) { return step * pick(0, steps); }

  double odd_value() {
    switch (pick(0, 3)) {
      case 0: return kNaN;
      case 1: return kInf;
      case 2: return -kInf;
      default: return 1e308;
    }
  }

  std::vector<LineSpec> page(int max_lines) {
    std::vector<LineSpec> lines;
    const int n = pick(0, max_lines);
    const int style = pick(0, 3);
    const double heights[] = {8, 10, 12, 16};
    for (int i = 0; i < n; ++i) {
      LineSpec l;
      l.vertical = pick(0, 9) == 0;
      const double h = heights[pick(0, 3)];
      double x0, y0, len;
      if (style == 0) {  // stacked columns of similar lines
        x0 = 100.0 * pick(0, 2) + coord(2.5, 2);
        y0 = coord(h * 0.7, 30);
        len = 50 + coord(10, 5);
      } else if (style == 1) {  // many identical lines
        x0 = coord(50, 1);
        y0 = coord(10, 2);
        len = 100;
      } else {
        x0 = coord(1, 200);
        y0 = coord(1, 200);
        len = coord(5, 20) + 1;
      }
      l.bbox = l.vertical ? Rect{x0, y0, x0 + h, y0 + len} : Rect{x0, y0, x0 + len, y0 + h};
      if (pick(0, 60) == 0) l.bbox[static_cast<std::size_t>(pick(0, 3))] = odd_value();
      lines.push_back(l);
    }
    return lines;
  }

  double line_margin() {
    const double margins[] = {0.5, 0.5, 0.5, 0.0, 0.3, 1.0, 2.5, -0.5, -0.0, kInf, kNaN};
    return margins[pick(0, 10)];
  }
};

void expect_same_as_literal(const std::vector<LineSpec>& lines, double line_margin) {
  LayoutArena arena;
  std::vector<LineId> ids;
  for (const auto& l : lines) ids.push_back(push_line(arena, l.bbox, l.vertical));
  const LAParams params = margin(line_margin);
  const auto expected = quarnel::testing::literal_group_textlines(params, arena, ids);
  const auto got = group_textlines_arena(params, arena, ids);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    const ArenaTextBox& box = arena.boxes[got[k]];
    ASSERT_EQ(box.lines, expected[k]);
    EXPECT_EQ(box.vertical, arena.line_is_vertical(expected[k].front()));
  }
}

}  // namespace

TEST(LinesIntoBoxes, SameAsThePairwiseProcedureOnRandomPages) {
  PageGen gen(20240601);
  for (int page = 0; page < 12000; ++page) {
    const auto lines = gen.page(page % 10 == 0 ? 120 : 30);
    const double m = gen.line_margin();
    SCOPED_TRACE(::testing::Message() << "page " << page << " lines " << lines.size() << " margin " << m);
    expect_same_as_literal(lines, m);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// An infinite margin with a line of infinite height: that line is gathered
// by a neighbour but is not aligned with itself, so it ends up listed in two
// live slots. The merge must follow the pairwise procedure there too.
TEST(LinesIntoBoxes, LineInTwoSlotsFollowsThePairwiseProcedure) {
  const std::vector<LineSpec> lines = {
      {{0, 0, 100, 10}},
      {{0, -kInf, 100, 5}},
      {{0, 12, 100, 22}},
      {{0, 30, 100, 40}},
      {{0, 2, 100, 12}},
  };
  expect_same_as_literal(lines, kInf);
  for (int shift = 0; shift < 5; ++shift) {
    std::vector<LineSpec> rotated(lines.begin() + shift, lines.end());
    rotated.insert(rotated.end(), lines.begin(), lines.begin() + shift);
    expect_same_as_literal(rotated, kInf);
  }
}

namespace {

// Lines of a crowded page: many lines overlap each other (far more than a
// band walk takes in before it turns to the key windows), and their edges
// sit on a coarse grid so that many share a key exactly or within the
// margin.
std::vector<LineSpec> crowded_page(std::mt19937_64& rng, int n) {
  std::uniform_int_distribution<int> cell(0, 12), len(1, 6), height(2, 4), pick(0, 40);
  std::vector<LineSpec> lines;
  for (int i = 0; i < n; ++i) {
    LineSpec l;
    l.vertical = pick(rng) < 4;
    const double x0 = cell(rng) * 0.25, y0 = cell(rng) * 0.25, h = height(rng) * 0.5, w = len(rng) * 0.5;
    l.bbox = l.vertical ? Rect{x0, y0, x0 + h, y0 + w} : Rect{x0, y0, x0 + w, y0 + h};
    if (pick(rng) == 0) l.bbox[static_cast<std::size_t>(pick(rng) % 4)] = pick(rng) < 20 ? kNaN : kInf;
    lines.push_back(l);
  }
  return lines;
}

// Every line position in exactly one box, and the boxes in the order of
// their first line.
void expect_box_contracts(const std::vector<std::vector<std::size_t>>& boxes, std::size_t n) {
  std::vector<int> seen(n, 0);
  std::size_t last_first = 0;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    ASSERT_FALSE(boxes[k].empty());
    const std::size_t first = *std::min_element(boxes[k].begin(), boxes[k].end());
    if (k > 0) {
      EXPECT_LT(last_first, first);
    }
    last_first = first;
    for (const std::size_t p : boxes[k]) ++seen[p];
  }
  for (std::size_t p = 0; p < n; ++p) EXPECT_EQ(seen[p], 1) << "line " << p;
}

std::vector<std::vector<std::size_t>> group_with_budget(const std::vector<LineSpec>& lines, double line_margin,
                                                        std::uint64_t budget) {
  LayoutArena arena;
  std::vector<LineId> ids;
  for (const auto& l : lines) ids.push_back(push_line(arena, l.bbox, l.vertical));
  std::vector<std::vector<std::size_t>> out;
  for (const BoxId b : group_textlines_arena(margin(line_margin), arena, ids, budget)) {
    out.emplace_back(arena.boxes[b].lines.begin(), arena.boxes[b].lines.end());
  }
  return out;
}

}  // namespace

// Pages where bands hold dozens of lines, so neighbours are found through
// the key windows (with the margin 0 of hostile pages, and ordinary ones):
// the same boxes as the pairwise procedure.
TEST(LinesIntoBoxes, SameAsThePairwiseProcedureOnCrowdedPages) {
  std::mt19937_64 rng(77);
  const double margins[] = {0.0, -0.0, 0.5, 0.25, 1.0, -0.5};
  for (int page = 0; page < 300; ++page) {
    const auto lines = crowded_page(rng, 20 + page % 7 * 40);
    const double m = margins[static_cast<std::size_t>(page) % std::size(margins)];
    SCOPED_TRACE(::testing::Message() << "page " << page << " lines " << lines.size() << " margin " << m);
    expect_same_as_literal(lines, m);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Past its work budget the box step stops looking for neighbours: lines
// gathered by then stay in their box, the others make boxes of their own.
// Every line is in exactly one box whatever the budget; no budget gives
// every line a box of its own, and a budget of at least the need the boxes
// of the pairwise procedure.
TEST(LinesIntoBoxes, WorkBudgetKeepsEveryLineInOneBox) {
  std::mt19937_64 rng(5);
  for (int page = 0; page < 40; ++page) {
    const auto lines = crowded_page(rng, 60 + page * 5);
    SCOPED_TRACE(::testing::Message() << "page " << page);
    const auto full = group_with_budget(lines, 0.5, std::numeric_limits<std::uint64_t>::max());
    Boxes alone;
    for (std::size_t p = 0; p < lines.size(); ++p) alone.push_back({p});
    EXPECT_EQ(group_with_budget(lines, 0.5, 0), alone);
    for (const std::uint64_t budget : {std::uint64_t{10}, std::uint64_t{100}, std::uint64_t{1000},
                                       std::uint64_t{10000}, std::uint64_t{1} << 40}) {
      SCOPED_TRACE(::testing::Message() << "budget " << budget);
      const auto got = group_with_budget(lines, 0.5, budget);
      expect_box_contracts(got, lines.size());
      if (budget == std::uint64_t{1} << 40) {
        EXPECT_EQ(got, full);
      }
    }
  }
}

// One line drawn 3,000 times passes the budget of limits.hpp: every copy
// is aligned with every other. The lines after them, which would join,
// each make a box of their own; the copies stay in the box of the first.
// Run in a child with limits, so that a budget that no longer holds fails
// instead of taking minutes.
TEST(LinesIntoBoxes, OneLineDrawnThousandsOfTimesPassesTheLimit) {
  const auto outcome = quarnel::testing::run_in_limited_child([] {
    std::vector<LineSpec> lines(3000, LineSpec{{100, 100, 200, 110}});
    lines.push_back({{0, 500, 50, 510}});
    lines.push_back({{0, 496, 50, 506}});
    const auto got = group_with_budget(lines, 0.5, limits::kMaxBoxGroupingWork);
    const auto full = group_with_budget(lines, 0.5, std::numeric_limits<std::uint64_t>::max());
    bool copies_together = got.size() == 3 && got[0].size() == 3000;
    return copies_together && got[1] == std::vector<std::size_t>{3000} && got[2] == std::vector<std::size_t>{3001} &&
           full.size() == 2 && full[1] == std::vector<std::size_t>({3001, 3000});
  }, {.extra_address_space = std::size_t{1} << 30, .cpu_seconds = 60});
  EXPECT_EQ(outcome, "held");
}

// Left edges 0.8 and 3.6 with d = 2.8: the difference rounds to exactly d,
// though 3.6 lies past 0.8 + 2.8 as that sum rounds. The pairwise procedure
// joins the two lines; so must the key windows, which their bands, crowded
// by forty short lines, send the search to.
TEST(LinesIntoBoxes, KeyWindowHoldsADifferenceThatRoundsToTheMargin) {
  ASSERT_LE(std::fabs(3.6 - 0.8), 2.8);
  ASSERT_GT(3.6, 0.8 + 2.8);
  std::vector<LineSpec> lines(40, LineSpec{{20, 2, 20.5, 3}});
  lines.push_back({{0.8, 0, 30.8, 5.6}});
  lines.push_back({{3.6, 1, 53.6, 6.6}});
  expect_same_as_literal(lines, 0.5);
  const Boxes boxes = group(lines, 0.5);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], (std::vector<std::size_t>{41, 40}));
}
