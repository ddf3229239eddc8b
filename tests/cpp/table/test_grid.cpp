// Intersections, cells, tables, rows and the assignment of characters to
// cells: case tables, and the fast algorithms against literal ones on
// random edge sets with coordinates on a coarse grid (ties, -0, NaN and
// duplicates included).
#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/layout/table/grid.hpp"
#include "quarnel/layout/table/intersections.hpp"
#include "table/table_test_support.hpp"

namespace quarnel::table {
namespace {

using namespace testing;
// Quiet NaN, fed to coordinates and tolerances alike. The built-in comparisons answer false for
// it, so code under test that relies on `<` or `<=` alone would sort or match it wrongly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Each oracle test runs this many seeds and prints the failing one, so a single case can be run
// again by constructing the generator from that seed plus the test's own offset.
constexpr unsigned kSeeds = 10000;

// Runs the sweep on a budget of its own. A failure is recorded with EXPECT, not ASSERT, because
// the function returns a value; the caller then goes on with an empty result.
Intersections intersect(const std::vector<EdgeObj>& edges, double xt, double yt) {
  WorkBudget budget;
  auto r = edges_to_intersections(edges, xt, yt, budget);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : Intersections{};
}

// Keeps the order of f.points, so a comparison with an expected list also checks the order in
// which the points are given.
std::vector<std::pair<double, double>> points_of(const Intersections& f) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : f.points) out.emplace_back(p.x, p.y);
  return out;
}

// Uses one tolerance for both axes. The default of zero leaves only points where the edges really
// cross or touch, so the expected cells follow from the coordinates alone.
std::vector<BBox> cells_of(const std::vector<EdgeObj>& edges, double tol = 0) {
  WorkBudget budget;
  auto r = intersections_to_cells(intersect(edges, tol, tol), budget);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<BBox>{};
}

// The horizontal gives the y of a point and the vertical its x, even where they meet only through
// the tolerance. In "right end padded" the horizontal ends at x = 80 and the vertical stands at 83
// and begins at y = 103; with tolerance 3 both limits are met exactly (83 <= 80 + 3, 103 <= 100 +
// 3) and the point is (83, 100). At 83.5 or 103.5 there is none. One infinite x drops the crossing
// at (5, 5) as well, not just its own edge.
TEST(Intersections, MeetingRule) {
  using P = std::vector<std::pair<double, double>>;
  const struct {
    const char* name;
    std::vector<EdgeObj> edges;
    double tol;
    P want;
  } cases[] = {
      {"no edges", {}, 3, {}},
      {"verticals only", {vedge(0, 0, 10), vedge(5, 0, 10)}, 3, {}},
      {"right end padded", {hedge(20, 80, 100), vedge(83, 103, 200)}, 3, {{83, 100}}},
      {"left end padded", {hedge(20, 80, 100), vedge(17, 0, 97)}, 3, {{17, 100}}},
      {"just beyond in x", {hedge(20, 80, 100), vedge(83.5, 103, 200)}, 3, {}},
      {"just beyond in y", {hedge(20, 80, 100), vedge(83, 103.5, 200)}, 3, {}},
      {"corner at tolerance zero", {vedge(20, 10, 50), hedge(20, 80, 50)}, 0, {{20, 50}}},
      {"a hair below at tolerance zero", {vedge(20, 10, 50), hedge(20, 80, 50.0001)}, 0, {}},
      {"infinite vertical empties the page", {vedge(INFINITY, 0, 10), vedge(5, 0, 10), hedge(0, 10, 5)}, 3, {}},
      {"inverted horizontal", {hedge(80, 20, 5), vedge(50, 0, 10)}, 3, {}},
      {"unoriented ignored", {EdgeObj{5, 5, 0, 10, 0, 10, std::nullopt, kEdgeLine}, hedge(0, 10, 5)}, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(points_of(intersect(c.edges, c.tol, c.tol)), c.want);
  }
}

// Both verticals cross the horizontal at (5, 5). The point is stored once, while v_of and h_of are
// parallel lists: entry k of each names one meeting pair, here (0, 0) and (1, 0). The store still
// holds both verticals, since only points are merged.
TEST(Intersections, TwinVerticalsShareOnePoint) {
  const auto f = intersect({vedge(5, 0, 10), vedge(5, 2, 8), hedge(0, 10, 5)}, 3, 3);
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(f.v_of(0).begin(), f.v_of(0).end()), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(std::vector<std::uint32_t>(f.h_of(0).begin(), f.h_of(0).end()), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(f.store.v.size(), 2u);
}

// Buckets as wide as the tolerance would number about 6e11 here, 600 divided by 1e-9. The count
// has to follow the number of edges instead, and the wider buckets must not change which points
// are found.
TEST(Intersections, BucketsStayBoundedWithATinyTolerance) {
  std::vector<EdgeObj> v{vedge(0, 0, 10), vedge(600, 0, 10)};
  const auto p = bucket_params_for_edges(v, 1e-9);
  ASSERT_TRUE(p.has_value());
  EXPECT_LE(p->count, 4u);
  EXPECT_EQ(points_of(intersect({v[0], v[1], hedge(0, 600, 5)}, 1e-9, 1e-9)),
            (std::vector<std::pair<double, double>>{{0, 5}, {600, 5}}));
  // A zero tolerance must still give a usable width, since a width of zero could not divide the
  // page.
  const auto zero = bucket_params_for_edges(v, 0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_GE(zero->width, 1.0);
}

// ---- Literal intersections: every pair, the four tests and the sweep's
// event condition (a vertical takes part when its add event comes before the
// query and its remove event after it).
std::map<std::pair<double, double>, std::vector<std::pair<std::size_t, std::size_t>>> literal_pairs(
    const EdgeStore& s, double xt, double yt) {
  std::map<std::pair<double, double>, std::vector<std::pair<std::size_t, std::size_t>>> out;
  // Without bucket parameters the sweep yields no points for the whole page, so the literal
  // version returns nothing too. An infinite x is such a case.
  if (!bucket_params_for_edges(s.v, xt)) return out;
  // "Not after" in the order of total_less. The event condition uses this order because the sweep
  // sorts by it, while the four tests below use the built-in `<=` and so refuse a pair as soon as
  // NaN enters one of them.
  auto le = [](double a, double b) { return !total_less(b, a); };
  // Verticals outside, horizontals inside: the pairs of one point are listed by vertical index,
  // then by horizontal index. The lists are compared as vectors, so the sweep has to produce the
  // same order.
  for (std::size_t i = 0; i < s.v.size(); ++i)
    for (std::size_t j = 0; j < s.h.size(); ++j) {
      const auto& v = s.v[i];
      const auto& h = s.h[j];
      const bool tests = v.top <= h.top + yt && h.top - yt <= v.bottom && h.x0 - xt <= v.x0 && v.x0 <= h.x1 + xt;
      const bool active = le(v.top - yt, h.top) && le(h.top, v.bottom + yt);
      if (tests && active) {
        // Minus zero and zero are one position, so both are written as plain zero in the key.
        const double x = v.x0 == 0 ? 0.0 : v.x0;
        const double y = h.top == 0 ? 0.0 : h.top;
        out[{x, y}].emplace_back(i, j);
      }
    }
  return out;
}

// Draws k from 0 to n + 2, both ends included. Values up to n become multiples of step, and the
// last two stand for NaN and minus zero. With step 0.5 and n = 12 there are fifteen equally likely
// draws: 0, 0.5 and so on up to 6, then NaN, then -0. So few values make ties frequent.
double grid_value(std::mt19937& rng, double step, int n) {
  const int k = std::uniform_int_distribution<int>(0, n + 2)(rng);
  if (k == n + 1) return kNaN;
  if (k == n + 2) return -0.0;
  return k * step;
}

// Draws up to max_each edges of each orientation, before the copies made below. With copies a call
// can return four times max_each edges, 32 for a max_each of 8.
std::vector<EdgeObj> random_edges(std::mt19937& rng, int max_each, double step, int n) {
  std::vector<EdgeObj> edges;
  const int nv = std::uniform_int_distribution<int>(0, max_each)(rng);
  const int nh = std::uniform_int_distribution<int>(0, max_each)(rng);
  for (int i = 0; i < nv; ++i) {
    double a = grid_value(rng, step, n), b = grid_value(rng, step, n);
    // Puts the ends in order when both are numbers. With a NaN the comparison is false, so the
    // ends stay as drawn and NaN may stand at either end.
    if (b < a) std::swap(a, b);
    edges.push_back(vedge(grid_value(rng, step, n), a, b));
    // About one edge in five gets an exact twin, which exercises the merging of points and of edge
    // keys.
    if (rng() % 5 == 0) edges.push_back(edges.back());
  }
  for (int i = 0; i < nh; ++i) {
    double a = grid_value(rng, step, n), b = grid_value(rng, step, n);
    if (b < a) std::swap(a, b);
    edges.push_back(hedge(a, b, grid_value(rng, step, n)));
    if (rng() % 5 == 0) edges.push_back(edges.back());
  }
  // Mixes the orientations and parts the twins, so nothing can depend on verticals coming first or
  // on duplicates being neighbours.
  std::shuffle(edges.begin(), edges.end(), rng);
  return edges;
}

TEST(IntersectionsOracle, SweepFindsExactlyTheLiteralPairs) {
  // NaN must match nothing, and -1 shrinks the reach: an edge then has to pass the other by at
  // least one unit to count.
  const double tolerances[] = {0, 0.5, 1, 3, kNaN, -1};
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    std::mt19937 rng(seed);
    const auto edges = random_edges(rng, 8, 0.5, 12);
    // The two tolerances are drawn separately, so mixing up the axes in the sweep would show.
    const double xt = tolerances[rng() % 6], yt = tolerances[rng() % 6];
    const auto f = intersect(edges, xt, yt);
    // The pairs are indices into f.store, not into edges, which is shuffled and holds both
    // orientations. The literal search therefore has to read the same store.
    const auto want = literal_pairs(f.store, xt, yt);
    std::map<std::pair<double, double>, std::vector<std::pair<std::size_t, std::size_t>>> got;
    for (std::size_t p = 0; p < f.points.size(); ++p) {
      const PointKey& pt = f.points[p];
      auto& l = got[{pt.x == 0 ? 0.0 : pt.x, pt.y == 0 ? 0.0 : pt.y}];
      for (std::size_t k = 0; k < f.v_of(p).size(); ++k) l.emplace_back(f.v_of(p)[k], f.h_of(p)[k]);
    }
    // NaN never meets, so the literal map keys are all numbers.
    ASSERT_EQ(got, want) << "seed " << seed;
  }
}

// ---- Literal cells: full candidate lists, sorted and deduplicated, tried
// nearest first.
std::vector<BBox> literal_cells(const Intersections& f) {
  const auto& pts = f.points;
  // The vertical edges through point p, as a set of box keys and not of indices, so that twin
  // edges count as one edge. ph does the same for the horizontals.
  auto pv = [&](std::size_t p) {
    std::set<BBoxKey> s;
    for (auto i : f.v_of(p)) s.insert(f.store.v[i].key());
    return s;
  };
  auto ph = [&](std::size_t p) {
    std::set<BBoxKey> s;
    for (auto i : f.h_of(p)) s.insert(f.store.h[i].key());
    return s;
  };
  auto share = [](const std::set<BBoxKey>& a, const std::set<BBoxKey>& b) {
    return std::any_of(a.begin(), a.end(), [&](const BBoxKey& k) { return b.count(k) > 0; });
  };
  // Two points are connected when one edge runs through both. Points with equal x need a common
  // vertical, and a failure there does not fall through to the y test. Points that share neither
  // coordinate are never connected.
  auto connects = [&](std::size_t a, std::size_t b) {
    if (total_equal(pts[a].x, pts[b].x)) return share(pv(a), pv(b));
    if (total_equal(pts[a].y, pts[b].y)) return share(ph(a), ph(b));
    return false;
  };
  // Looks for a point by PointKey equality, the same notion of "same place" that same_boxes uses.
  auto find = [&](PointKey k) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < pts.size(); ++i)
      if (pts[i] == k) return i;
    return std::nullopt;
  };
  std::vector<BBox> cells;
  // Every point is tried as the top-left corner of a cell. In the full 3 x 3 grid, (0, 0) has (0,
  // 10) and (0, 20) below and (10, 0) and (20, 0) to the right; the nearest two already close with
  // (10, 10), giving the cell {0, 0, 10, 10}.
  for (std::size_t p = 0; p < pts.size(); ++p) {
    std::vector<std::size_t> below, right;
    for (std::size_t q = 0; q < pts.size(); ++q) {
      if (share(pv(p), pv(q)) && total_less(pts[p].y, pts[q].y)) below.push_back(q);
      if (share(ph(p), ph(q)) && total_less(pts[p].x, pts[q].x)) right.push_back(q);
    }
    std::stable_sort(below.begin(), below.end(),
                     [&](auto a, auto b) { return total_less(pts[a].y, pts[b].y); });
    std::stable_sort(right.begin(), right.end(),
                     [&](auto a, auto b) { return total_less(pts[a].x, pts[b].x); });
    // Each point yields at most one cell, and the larger boxes from the same corner are passed
    // over once this is set.
    bool done = false;
    // The lower corner is the outer choice, so the least height wins first and the least width
    // only within it.
    for (auto b : below) {
      if (done || !connects(p, b) || right.empty()) continue;
      for (auto r : right) {
        if (!connects(p, r)) continue;
        // The fourth corner must exist as a point and be joined to both neighbours, or the right
        // or bottom side would be open.
        const auto c = find(PointKey{pts[r].x, pts[b].y});
        if (!c || !connects(*c, r) || !connects(*c, b)) continue;
        cells.push_back({pts[p].x, pts[p].y, pts[r].x, pts[b].y});
        done = true;
        break;
      }
    }
  }
  return cells;
}

// Compares in order, box by box. Corners go through PointKey so that they are equal under the same
// rule as the points they were made from.
bool same_boxes(const std::vector<BBox>& a, const std::vector<BBox>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(PointKey{a[i].x0, a[i].top} == PointKey{b[i].x0, b[i].top}) ||
        !(PointKey{a[i].x1, a[i].bottom} == PointKey{b[i].x1, b[i].bottom}))
      return false;
  return true;
}

// Expected cells are listed by x of the corner, then by y, and the order counts. In the gap case
// all four corners exist, but (10, 0) and (10, 20) lie on two separate verticals, 0 to 8 and 12 to
// 20. They share no edge, so no cell closes.
TEST(Cells, CaseTable) {
  const struct {
    const char* name;
    std::vector<EdgeObj> edges;
    std::vector<BBox> want;
  } cases[] = {
      {"no edges", {}, {}},
      {"one point", {vedge(0, 0, 10), hedge(0, 10, 0)}, {}},
      {"full 3 x 3 grid", grid_edges({0, 10, 20}, {0, 10, 20}),
       {{0, 0, 10, 10}, {0, 10, 10, 20}, {10, 0, 20, 10}, {10, 10, 20, 20}}},
      {"merged top cell",
       {vedge(0, 0, 20), vedge(10, 10, 20), vedge(20, 0, 20), hedge(0, 20, 0), hedge(0, 20, 10), hedge(0, 20, 20)},
       {{0, 0, 20, 10}, {0, 10, 10, 20}, {10, 10, 20, 20}}},
      {"gap in the right side does not close",
       {vedge(0, 0, 20), vedge(10, 0, 8), vedge(10, 12, 20), hedge(0, 10, 0), hedge(0, 10, 20)}, {}},
      {"twin edges count once", [] { auto e = grid_edges({0, 10}, {0, 10}); e.push_back(e[0]); return e; }(),
       {{0, 0, 10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_boxes(cells_of(c.edges), c.want));
  }
}

// Six grid values and zero tolerance make edges meet often, so many seeds close cells. The seed
// offset keeps the edge sets apart from those of the intersection test.
TEST(CellsOracle, MatchesTheLiteralSearch) {
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    std::mt19937 rng(seed + 1000003);
    const auto edges = random_edges(rng, 7, 1.0, 5);
    const auto f = intersect(edges, 0, 0);
    WorkBudget budget;
    auto got = intersections_to_cells(f, budget);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(same_boxes(*got, literal_cells(f))) << "seed " << seed;
  }
}

TEST(Cells, CombSpendsTheBudgetInsteadOfTime) {
  // A top line with teeth hanging from it, each tooth ending on a short foot
  // at its own height: every point of the top line tries every point right of
  // it against its tooth's foot and finds no corner, n^2 tests in all.
  std::vector<EdgeObj> edges{hedge(0, 3000, 0)};
  for (int i = 0; i <= 3000; ++i) {
    // The feet lie 0.001 apart, from 10 to 13, so no two teeth end at one height and no lower
    // corner matches.
    const double foot = 10 + i * 1e-3;
    edges.push_back(vedge(i, 0, foot));
    // A foot reaches 0.25 to each side while the teeth stand 1 apart, so it touches no neighbour.
    edges.push_back(hedge(i - 0.25, i + 0.25, foot));
  }
  // One budget pays for both stages. The intersections must still fit; the cell search faces 3000
  // * 3001 / 2, about 4.5 million, pairs and has to stop.
  WorkBudget budget(1'000'000);
  auto f = edges_to_intersections(edges, 0, 0, budget);
  ASSERT_TRUE(f.has_value());
  auto cells = intersections_to_cells(*f, budget);
  ASSERT_FALSE(cells.has_value());
  EXPECT_NE(cells.error().message().find("kMaxTableWorkPerPage"), std::string::npos);
}

// Cells join through a common corner, and a group of one is dropped. {0, 0, 10, 10} and {10, 5,
// 20, 15} touch along part of a side, but none of their corners coincide, so both stay alone and
// no table results.
TEST(Tables, Grouping) {
  const struct {
    const char* name;
    std::vector<BBox> cells;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"none", {}, {}},
      {"one cell is no table", {{0, 0, 10, 10}}, {}},
      {"side by side", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {2}},
      {"diagonal corner joins", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {2}},
      {"partial side only", {{0, 0, 10, 10}, {10, 5, 20, 15}}, {}},
      {"higher table first", {{0, 100, 10, 110}, {10, 100, 20, 110}, {50, 0, 60, 10}, {50, 10, 60, 20}, {50, 20, 60, 30}},
       {3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> sizes;
    for (const auto& t : cells_to_tables(c.cells)) sizes.push_back(t.cells.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  // The cell at x = 50 touches no other and is dropped, although it comes first in the input.
  const auto t = cells_to_tables({{50, 0, 60, 10}, {0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 10, 20}});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].cells[0].x0, 0);  // the tables order by their top-left cell
}

TEST(Tables, RowsAlignToColumns) {
  WorkBudget budget;
  // The left sides 10 and 50 make two columns. The wide cell of the second row begins at 10, so it
  // fills column 0 and leaves column 1 without a value.
  const Table merged{{{10, 0, 50, 10}, {50, 0, 90, 10}, {10, 10, 90, 20}}};
  auto rows = table_rows(merged, budget);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[1][0].has_value());
  EXPECT_FALSE((*rows)[1][1].has_value());
  // Nearly equal positions are not merged: the tops 0, 1e-9 and 20 give three rows, and the left
  // sides 0, 10 and 10.000001 give three columns.
  const Table close{{{0, 0, 10, 10}, {10, 1e-9, 20, 10}, {0, 20, 10, 30}, {10.000001, 20, 20, 30}}};
  rows = table_rows(close, budget);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].size(), 3u);
  // A top of 1e-17 does count as 0, unlike the 1e-9 above.
  const Table tiny{{{0, 0, 10, 10}, {10, 1e-17, 20, 10}}};
  EXPECT_EQ(table_rows(tiny, budget)->size(), 1u);
}

// The left and top sides belong to a cell, the right and bottom sides do not, so a centre on the
// side between two neighbours goes to one of them only. Cells that overlap each take the
// character: "r" has its centre at (10, 5) and lands in cells 1 and 2.
TEST(CellText, CentreTest) {
  PageArena a;
  const std::vector<BBox> cells{{0, 0, 10, 10}, {10, 0, 20, 10}, {5, 0, 15, 10}, {30, 5, 40, 5}};
  std::vector<CharObj> chars{
      make_char(a, "l", -1, 4, 1, 6),    // centre on the left side of cell 0
      make_char(a, "r", 9, 4, 11, 6),    // on the right side of 0, the left of 1, inside 2
      make_char(a, "t", 2, -1, 4, 1),    // on the top side of 0
      make_char(a, "b", 2, 9, 4, 11),    // on the bottom side: nowhere
      make_char(a, "z", 34, 4, 36, 6),   // zero-height cell: nowhere
      make_char(a, "o", 100, 0, 101, 1)  // outside
  };
  WorkBudget budget;
  auto got = assign_chars_to_cells(cells, PageChars(chars), budget);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0], (std::vector<CharId>{0, 2}));
  EXPECT_EQ((*got)[1], (std::vector<CharId>{1}));
  EXPECT_EQ((*got)[2], (std::vector<CharId>{1}));
  EXPECT_TRUE((*got)[3].empty());
}

TEST(CellTextOracle, SweepMatchesTheCentreTest) {
  PageArena a;
  // One key serves every character, since only the geometry decides the cell.
  const StringKey k = a.intern("x");
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    std::mt19937 rng(seed + 7);
    std::vector<BBox> cells;
    const int nc = std::uniform_int_distribution<int>(0, 6)(rng);
    // The corners are not put in order, so inverted, empty and NaN cells occur. A braced list is
    // evaluated left to right, which ties each draw to its side for a given seed.
    for (int i = 0; i < nc; ++i)
      cells.push_back({grid_value(rng, 1, 6), grid_value(rng, 1, 6), grid_value(rng, 1, 6), grid_value(rng, 1, 6)});
    std::vector<CharObj> chars;
    const int n = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int i = 0; i < n; ++i) {
      CharObj c{k};
      // Half steps put the centres on multiples of 0.25 while cells have whole coordinates, so
      // centres often fall exactly on a side.
      c.x0 = grid_value(rng, 0.5, 12), c.x1 = grid_value(rng, 0.5, 12);
      c.top = grid_value(rng, 0.5, 12), c.bottom = grid_value(rng, 0.5, 12);
      chars.push_back(c);
    }
    WorkBudget budget;
    auto got = assign_chars_to_cells(cells, PageChars(chars), budget);
    ASSERT_TRUE(got.has_value());
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Filled by ascending index, so the sweep must return each cell's characters in input order
      // too.
      std::vector<CharId> want;
      for (std::size_t i = 0; i < chars.size(); ++i)
        if (char_in_bbox_mid((chars[i].x0 + chars[i].x1) * 0.5, (chars[i].top + chars[i].bottom) * 0.5, cells[c]))
          want.push_back(i);
      ASSERT_EQ((*got)[c], want) << "seed " << seed << " cell " << c;
    }
  }
}

}  // namespace
}  // namespace quarnel::table
