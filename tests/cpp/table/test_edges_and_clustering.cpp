// Records and settings, value clustering, box tests, and the edges made from
// rectangles, curves and words, filtered and merged.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/layout/table/edges.hpp"
#include "quarnel/layout/table/types.hpp"
#include "table/table_test_support.hpp"

namespace quarnel::table {
namespace {

using namespace testing;
// Stands for a bad measurement in the tests of comparing, sorting, overlap and filtering.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins the defaults that other tests build on without naming them, such as the three words a text
// column needs and the minimum edge lengths of 1.0 before and 3.0 after merging.
TEST(TableRecords, DefaultSettings) {
  const TableSettings t;
  EXPECT_EQ(t.probe_policy, TableProbePolicy::kAuto);
  EXPECT_EQ(t.vertical_strategy, TableStrategy::kLines);
  EXPECT_EQ(t.edge_min_length, 3.0);
  EXPECT_EQ(t.edge_min_length_prefilter, 1.0);
  EXPECT_EQ(t.min_words_vertical, 3u);
  EXPECT_EQ(t.min_words_horizontal, 1u);
  const TextSettings& s = t.text_settings;
  EXPECT_EQ(s.line_dir, TextDir::kTtb);
  EXPECT_EQ(s.char_dir, TextDir::kLtr);
  EXPECT_FALSE(s.line_dir_rotated || s.char_dir_rotated || s.x_tolerance_ratio);
  EXPECT_TRUE(s.split_at_punctuation.empty());
  EXPECT_TRUE(s.expand_ligatures && s.vertical_ttb && s.horizontal_ltr);
}

// Case and blanks count: a name that differs in either gives no strategy rather than a near match.
TEST(TableRecords, StrategyNamesAreExact) {
  const struct {
    const char* text;
    std::optional<TableStrategy> want;
  } cases[] = {{"lines", TableStrategy::kLines},        {"lines_strict", TableStrategy::kLinesStrict},
               {"text", TableStrategy::kText},          {"explicit", TableStrategy::kExplicit},
               {"Lines", std::nullopt},                 {" lines", std::nullopt},
               {"lines ", std::nullopt},                {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(table_strategy_from_str(c.text), c.want);
  }
}

// Two boxes are equal when each side differs by less than 1e-6: 5e-7 passes and 1e-6 does not. A
// NaN side equals nothing, not even within the tolerance.
TEST(TableRecords, CroppedRule) {
  const std::array<double, 4> media{0, 0, 612, 792};
  EXPECT_TRUE(rects_equal({5e-7, 5e-7, 612 + 5e-7, 792 - 5e-7}, media));
  EXPECT_FALSE(rects_equal({0, 0, 612, 792}, {1e-6, 0, 612, 792}));
  EXPECT_FALSE(rects_equal({kNaN, 0, 612, 792}, media));
}

// The two key types treat zero differently. Box keys keep 0.0 and -0.0 apart, while point keys
// join them and also treat NaNs of either sign as one, so such points can be found again in a
// keyed container. total_less places NaN after every number and never before itself, which sorting
// needs from a strict order.
TEST(TableRecords, BoxKeysTellTheSignOfZero) {
  EXPECT_NE(BBoxKey::of(0.0, 1, 2, 3), BBoxKey::of(-0.0, 1, 2, 3));
  EXPECT_EQ((PointKey{0.0, 1}), (PointKey{-0.0, 1}));
  EXPECT_EQ((PointKey{kNaN, 1}), (PointKey{-kNaN, 1}));
  EXPECT_TRUE(total_less(1e308, kNaN));
  EXPECT_FALSE(total_less(kNaN, kNaN));
}

TEST(TableRecords, ClonedSettingsKeepTheirLines) {
  // Declared outside the block so that the source settings are destroyed before the copy is read;
  // the copy must own its polyline's points.
  TableSettings copy;
  {
    TableSettings s;
    s.explicit_vertical_lines = {10.0, Polyline{{0, 0}, {0, 5}}, BBox{1, 2, 3, 4}};
    s.text_settings.split_at_punctuation = ".,";
    copy = s;
  }
  ASSERT_EQ(copy.explicit_vertical_lines.size(), 3u);
  EXPECT_EQ(std::get<Polyline>(copy.explicit_vertical_lines[1]).size(), 2u);
  EXPECT_EQ(copy.text_settings.split_at_punctuation, ".,");
}

TEST(Clustering, Indices) {
  const struct {
    const char* name;
    std::vector<double> values;
    double tol;
    // The cluster number of each input value, in input order; lower numbers belong to lower
    // values. Numbers can have gaps: in the NaN case both NaNs report 2 and none reports 1.
    std::vector<std::size_t> want;
  } cases[] = {
      {"empty", {}, 1.0, {}},
      {"single", {5.0}, 1.0, {0}},
      {"tolerance zero keeps distinct values apart", {3, 1, 3, 2}, 0.0, {2, 0, 2, 1}},
      {"chained within tolerance", {3, 1, 3, 2}, 1.0, {0, 0, 0, 0}},
      {"chain spans far more than the tolerance", {0, 2.5, 5, 7.5}, 3.0, {0, 0, 0, 0}},
      {"gap beyond tolerance", {10.4, 50, 10}, 1.0, {0, 1, 0}},
      {"negative tolerance", {1, 1.5, 1}, -1.0, {0, 1, 0}},
      {"nan never joins and sorts last", {kNaN, 1, kNaN, 1.5}, 1.0, {2, 0, 2, 0}},
      {"minus zero is zero", {-0.0, 0.0, 5}, 0.0, {0, 0, 1}},
      {"repeated infinity stays one cluster", {INFINITY, INFINITY, 0}, 1.0, {1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value joins when it is close enough to its neighbour in sorted order, not to the cluster's
    // first value. With tolerance 3, the values 0, 2.5, 5 and 7.5 form one cluster 7.5 wide. Equal
    // values stay together even where the difference can't show it: infinity minus infinity is
    // NaN, and a gap of 0 exceeds a tolerance of -1.
    EXPECT_EQ(cluster_indices(c.values, c.tol), c.want);
  }
}

// Sorted by value, position 2 (10) comes before position 0 (10.4), but the cluster lists them as
// 0, 2. The sort decides membership and the order of the clusters, not the order inside one.
TEST(Clustering, ObjectsKeepInputOrderInsideAscendingClusters) {
  const std::vector<double> keys{10.4, 50, 10};
  const auto clusters = cluster_positions(keys, 1.0);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0], (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(clusters[1], (std::vector<std::size_t>{1}));
}

// The plain overlap accepts a box without area as long as it has length: a shared side gives a box
// 0 wide and 10 high, while a shared corner has neither and gives nothing. The strict test needs
// area. A NaN side yields to the matching side of the other box.
TEST(BoxTests, OverlapAndStrictOverlap) {
  const struct {
    const char* name;
    BBox a, b;
    std::optional<BBox> overlap;
    bool strict;
  } cases[] = {
      {"shared side", {0, 0, 10, 10}, {10, 0, 20, 10}, BBox{10, 0, 10, 10}, false},
      {"corner only", {0, 0, 10, 10}, {10, 10, 20, 20}, std::nullopt, false},
      {"area", {0, 0, 10, 10}, {5, 5, 20, 20}, BBox{5, 5, 10, 10}, true},
      {"apart", {0, 0, 1, 1}, {5, 5, 6, 6}, std::nullopt, false},
      {"nan gives way", {kNaN, 0, 10, 10}, {5, 5, 20, 20}, BBox{5, 5, 10, 10}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bbox_overlap(c.a, c.b), c.overlap);
    EXPECT_EQ(bbox_overlap_strict(c.a, c.b), c.strict);
  }
}

TEST(EdgeMaking, RectangleSides) {
  const auto e = rect_to_edges({0, 0, 10, 5});
  ASSERT_EQ(e.size(), 4u);
  // Each row is x0, x1, top, bottom, width, height. The sides come in the order top, bottom, left,
  // right.
  const double want[4][6] = {{0, 10, 0, 0, 10, 0}, {0, 10, 5, 5, 10, 0}, {0, 0, 0, 5, 0, 5}, {10, 10, 0, 5, 0, 5}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((std::array{e[i].x0, e[i].x1, e[i].top, e[i].bottom, e[i].width, e[i].height}),
              (std::array{want[i][0], want[i][1], want[i][2], want[i][3], want[i][4], want[i][5]}));
    EXPECT_EQ(e[i].object_type, kEdgeRect);
  }
  EXPECT_EQ(e[0].orientation, Orientation::kHorizontal);
  EXPECT_EQ(e[3].orientation, Orientation::kVertical);
}

// Four points make three segments. The last one is slanted and gets no orientation, so it can't
// act as a ruling.
TEST(EdgeMaking, CurveSegments) {
  const Polyline pts{{0, 0}, {0, 10}, {10, 10}, {20, 30}};
  const auto e = curve_to_edges(pts, kEdgeCurve);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].orientation, Orientation::kVertical);
  EXPECT_EQ(e[1].orientation, Orientation::kHorizontal);
  EXPECT_FALSE(e[2].orientation.has_value());
  // Tiny differences in x still count as vertical: 1e-17 does and 3e-16 does not, with the double
  // epsilon of about 2.2e-16 between them.
  EXPECT_EQ(curve_to_edges(Polyline{{1e-17, 0}, {0, 5}}, kEdgeCurve)[0].orientation, Orientation::kVertical);
  EXPECT_NE(curve_to_edges(Polyline{{3e-16, 0}, {0, 5}}, kEdgeCurve)[0].orientation, Orientation::kVertical);
  EXPECT_TRUE(curve_to_edges(Polyline{{1, 1}}, kEdgeCurve).empty());
}

// The tops 100, 100 and 100.9 fall into one row, and the two words at 200.5 make another. Each row
// gives an edge at its top and one at its bottom, and all four run from 0 to 60, the extent of
// both rows together, so that they can meet the same column lines.
TEST(EdgeMaking, WordRows) {
  std::vector<WordObj> words{make_word("a", 0, 100, 10, 110), make_word("b", 20, 100, 30, 110),
                             make_word("c", 40, 100.9, 50, 110), make_word("d", 5, 200.5, 15, 210),
                             make_word("e", 25, 200.5, 60, 210)};
  auto e = words_to_edges_h(words, 1);
  ASSERT_EQ(e.size(), 4u);
  for (const auto& x : e) EXPECT_EQ((std::pair{x.x0, x.x1}), (std::pair{0.0, 60.0}));
  EXPECT_EQ((std::array{e[0].top, e[1].top, e[2].top, e[3].top}), (std::array{100.0, 110.0, 200.5, 210.0}));
  // Only the first row has three words, so its two edges are all that is left.
  EXPECT_EQ(words_to_edges_h(words, 3).size(), 2u);
}

// The words share the left side 10 but end at 20, 25 and 22. The column gives an edge at its left
// side and a closing one at 25, the furthest right side, both from 0 to 50. Without the third word
// the group is below the minimum of three and gives nothing.
TEST(EdgeMaking, WordColumns) {
  std::vector<WordObj> three{make_word("a", 10, 0, 20, 10), make_word("b", 10, 20, 25, 30),
                             make_word("c", 10, 40, 22, 50)};
  auto e = words_to_edges_v(three, 3);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x0, 10.0);
  EXPECT_EQ(e[1].x0, 25.0);
  EXPECT_EQ((std::pair{e[0].top, e[0].bottom}), (std::pair{0.0, 50.0}));
  three.pop_back();
  EXPECT_TRUE(words_to_edges_v(three, 3).empty());
}

TEST(EdgeMaking, OverlappingWordColumnsKeepTheLargest) {
  // Three words aligned on x0 and on their centres: the x0 cluster is taken
  // first and the centre cluster overlaps it, so only one column remains.
  std::vector<WordObj> w{make_word("a", 10, 0, 20, 10), make_word("b", 10, 20, 20, 30),
                         make_word("c", 10, 40, 20, 50)};
  // The right sides line up as well, so all three alignments describe the same box from 10 to 20,
  // and it must be counted once.
  const auto e = words_to_edges_v(w, 3);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x0, 10.0);
  EXPECT_EQ(e[1].x0, 20.0);
}

TEST(EdgeMaking, Filter) {
  std::vector<EdgeObj> edges{vedge(0, 0, 0.5), hedge(0, 1, 5), hedge(0, 10, 6, kEdgeRect)};
  // The minimum is inclusive: the edge of length 1 stays and the one of 0.5 goes. Each edge is
  // measured along its own direction.
  EXPECT_EQ(filter_edges(edges, std::nullopt, std::nullopt, 1.0).size(), 2u);
  EXPECT_EQ(filter_edges(edges, std::nullopt, kEdgeLine, 1.0).size(), 1u);
  EXPECT_EQ(filter_edges(edges, Orientation::kVertical, std::nullopt, 0.0).size(), 1u);
  EdgeObj nan = hedge(0, 10, 1);
  nan.width = kNaN;
  // A NaN length fails even a negative minimum, because the comparison is false.
  EXPECT_TRUE(filter_edges(std::vector{nan}, std::nullopt, std::nullopt, -1).empty());
}

TEST(EdgeMerging, JoinAndSnap) {
  const struct {
    const char* name;
    std::vector<EdgeObj> in;
    double snap, join_x, join_y;
    // In output order, where horizontals come before verticals whatever the input order.
    std::vector<std::array<double, 4>> want;  // x0, x1, top, bottom
  } cases[] = {
      {"gap within join tolerance", {hedge(0, 10, 100), hedge(12, 20, 100)}, 3, 3, 3, {{0, 20, 100, 100}}},
      {"gap beyond join tolerance", {hedge(0, 10, 100), hedge(12, 20, 100)}, 3, 1, 1,
       {{0, 10, 100, 100}, {12, 20, 100, 100}}},
      {"touching pieces join at tolerance zero", {hedge(0, 10, 5), hedge(10, 20, 5)}, 0, 0, 0, {{0, 20, 5, 5}}},
      {"inner piece absorbed", {hedge(0, 20, 5), hedge(5, 10, 5)}, 0, 0, 0, {{0, 20, 5, 5}}},
      {"twins collapse", {hedge(0, 20, 5), hedge(0, 20, 5)}, 0, 0, 0, {{0, 20, 5, 5}}},
      {"minus zero shares the group", {hedge(0, 10, 0.0), hedge(10, 20, -0.0)}, 0, 0, 0, {{0, 20, 0, 0}}},
      {"horizontals first", {vedge(5, 0, 10), hedge(0, 10, 50)}, 0, 0, 0, {{0, 10, 50, 50}, {5, 5, 0, 10}}},
      {"unoriented dropped", {EdgeObj{0, 5, 0, 5, 5, 5, std::nullopt, kEdgeCurve}}, 0, 0, 0, {}},
      {"negative join needs overlap", {hedge(0, 10, 5), hedge(9, 20, 5)}, 0, -2, -2, {{0, 10, 5, 5}, {9, 20, 5, 5}}},
      // Each axis joins by its own tolerance: x for the pieces of a
      // horizontal ruling, y for those of a vertical one.
      {"horizontal pieces join by join_x", {hedge(0, 10, 100), hedge(12, 20, 100)}, 0, 3, 0, {{0, 20, 100, 100}}},
      {"horizontal pieces ignore join_y", {hedge(0, 10, 100), hedge(12, 20, 100)}, 0, 0, 3,
       {{0, 10, 100, 100}, {12, 20, 100, 100}}},
      {"vertical pieces join by join_y", {vedge(5, 0, 10), vedge(5, 12, 20)}, 0, 0, 3, {{5, 5, 0, 20}}},
      {"vertical pieces ignore join_x", {vedge(5, 0, 10), vedge(5, 12, 20)}, 0, 3, 0, {{5, 5, 0, 10}, {5, 5, 12, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One snap value serves both axes, while the join tolerances stay separate. Pieces join when
    // the next starts no later than the current end plus the tolerance: 12 is within 10 + 3 but
    // not 10 + 1. With -2, a piece that starts at 9 misses the limit of 8 although it overlaps.
    const auto out = merge_edges(c.in, c.snap, c.snap, c.join_x, c.join_y);
    std::vector<std::array<double, 4>> got;
    for (const auto& e : out) got.push_back({e.x0, e.x1, e.top, e.bottom});
    EXPECT_EQ(got, c.want);
  }
}

// Snapping runs before joining. The gaps of 2 and 2.5 chain the three verticals into one group,
// which moves to (10 + 12 + 14.5) / 3. Only then do they share an x, so that their pieces,
// touching at 10 and 20, join into one edge 30 high.
TEST(EdgeMerging, SnapMovesEachEdgeToTheMean) {
  const auto out = merge_edges({vedge(10, 0, 10), vedge(12, 10, 20), vedge(14.5, 20, 30)}, 3, 3, 3, 3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x0, 36.5 / 3);
  EXPECT_EQ(out[0].height, 30.0);
}

}  // namespace
}  // namespace quarnel::table
