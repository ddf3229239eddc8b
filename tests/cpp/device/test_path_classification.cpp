// Path classification: painted paths become lines, rectangles or curves,
// one per subpath, in page coordinates.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"

namespace quarnel {
namespace {

using testing::AnalyzerRig;

using Seg = PathSegment;

PathSegment m(double x, double y) { return Seg::move_to(x, y); }
PathSegment l(double x, double y) { return Seg::line_to(x, y); }
PathSegment h() { return Seg::close_path(); }

// What one recorded item is, for comparing against a table.
struct Recorded {
  char kind;  // 'L' line, 'R' rect, 'C' curve
  LayoutVector<Point> pts;  // line: p0 p1; rect: (x0, y0), (x1, y1); curve: pts
};

std::vector<Recorded> classify(const std::vector<PathSegment>& path, const Matrix& ctm = kMatrixIdentity) {
  AnalyzerRig rig;
  rig.analyzer.set_ctm(ctm);
  rig.analyzer.paint_path(PDFGraphicState{}, true, false, false, device::detail::path_segments_to_path_ops(path));
  const ArenaPage page = rig.finish();
  std::vector<Recorded> out;
  for (const ArenaItem& it : page.items) {
    if (const auto* line = std::get_if<ArenaLine>(&it.value)) {
      out.push_back({'L', {line->p0, line->p1}});
    } else if (const auto* rect = std::get_if<ArenaRect>(&it.value)) {
      out.push_back({'R', {{rect->bbox[0], rect->bbox[1]}, {rect->bbox[2], rect->bbox[3]}}});
    } else if (const auto* curve = std::get_if<ArenaCurve>(&it.value)) {
      out.push_back({'C', curve->pts});
    }
  }
  return out;
}

std::string kinds(const std::vector<Recorded>& r) {
  std::string s;
  for (const auto& x : r) s.push_back(x.kind);
  return s;
}

TEST(PathOps, SegmentsBecomeLettersWithTheirOperands) {
  const std::vector<PathSegment> segs = {m(1, 2), l(3, 4), Seg::curve_to(5, 6, 7, 8, 9, 10), h()};
  const auto ops = device::detail::path_segments_to_path_ops(segs);
  ASSERT_EQ(ops.size(), 4u);
  std::string letters;
  for (const auto& op : ops) letters.push_back(op.letter);
  EXPECT_EQ(letters, "mlch");
  EXPECT_EQ(std::vector<double>(ops[0].args().begin(), ops[0].args().end()), (std::vector<double>{1, 2}));
  EXPECT_EQ(std::vector<double>(ops[2].args().begin(), ops[2].args().end()),
            (std::vector<double>{5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(ops[3].args().empty());
}

TEST(PathOps, ApproxEqIsStrict) {
  EXPECT_TRUE(device::detail::approx_eq(1.0, 1.0 + 0.9e-6));
  EXPECT_FALSE(device::detail::approx_eq(0.0, 1e-6));
  EXPECT_FALSE(device::detail::approx_eq(std::nan(""), std::nan("")));
}

TEST(PathClassification, ShapesTable) {
  struct Case {
    const char* name;
    std::vector<PathSegment> path;
    std::string kinds;
    std::vector<std::size_t> point_counts;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"re: move, three lines, close", {m(100, 700), l(200, 700), l(200, 650), l(100, 650), h()}, "R", {2}},
      {"four lines back to the start, closed", {m(0, 0), l(10, 0), l(10, 10), l(0, 10), l(0, 0), h()}, "R", {2}},
      {"four lines missing the start by 1e-9, closed",
       {m(0, 0), l(10, 0), l(10, 10), l(0, 10), l(0, 1e-9), h()}, "C", {6}},
      {"four lines back to the start, open", {m(0, 0), l(10, 0), l(10, 10), l(0, 10), l(0, 0)}, "R", {2}},
      {"four lines missing the start by 1e-9, open", {m(0, 0), l(10, 0), l(10, 10), l(0, 10), l(0, 1e-9)}, "C", {5}},
      {"corners off-axis by 1e-7", {m(0, 0), l(10, 1e-7), l(10, 10), l(0, 10), h()}, "R", {2}},
      {"corners off-axis by 1e-5", {m(0, 0), l(10, 1e-5), l(10, 10), l(0, 10), h()}, "C", {5}},
      {"first side horizontal", {m(0, 0), l(0, 10), l(10, 10), l(10, 0), h()}, "R", {2}},
      {"square rotated by 45 degrees", {m(0, 5), l(5, 10), l(10, 5), l(5, 0), h()}, "C", {5}},
      {"line", {m(0, 0), l(10, 10)}, "L", {2}},
      {"closed line", {m(0, 0), l(10, 10), h()}, "L", {2}},
      {"line out and back folds to a line", {m(0, 0), l(10, 10), l(0, 0), h()}, "L", {2}},
      {"move then close", {m(3, 4), h()}, "C", {2}},
      {"move alone", {m(3, 4)}, "C", {1}},
      {"move then curve", {m(0, 0), Seg::curve_to(1, 1, 2, 2, 3, 0)}, "C", {2}},
      {"two lines", {m(0, 0), l(1, 0), m(0, 5), l(1, 5)}, "LL", {2, 2}},
      {"trailing move dropped", {m(0, 0), l(1, 0), m(5, 5)}, "L", {2}},
      {"move after move dropped", {m(0, 0), m(1, 1), l(2, 2)}, "L", {2}},
      {"rect then line", {m(0, 0), l(1, 0), l(1, 1), l(0, 1), h(), m(5, 5), l(6, 6)}, "RL", {2, 2}},
      {"line first: nothing", {l(1, 1)}, "", {}},
      {"close first: nothing", {h(), m(0, 0), l(1, 1)}, "", {}},
      {"empty path", {}, "", {}},
      {"NaN coordinate is never a rectangle", {m(0, 0), l(nan, 0), l(10, 10), l(0, 10), h()}, "C", {5}},
      {"NaN start is never closed", {m(nan, 0), l(10, 0), l(10, 10), l(nan, 10), h()}, "C", {5}},
      {"five sides", {m(0, 0), l(10, 0), l(10, 10), l(5, 15), l(0, 10), h()}, "C", {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = classify(c.path);
    EXPECT_EQ(kinds(r), c.kinds);
    ASSERT_EQ(r.size(), c.point_counts.size());
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].pts.size(), c.point_counts[i]) << i;
  }
}

TEST(PathClassification, RectangleKeepsItsFirstAndThirdCornerAsDrawn) {
  const auto r = classify({m(100, 700), l(200, 700), l(200, 650), l(100, 650), h()});
  ASSERT_EQ(kinds(r), "R");
  EXPECT_EQ(r[0].pts[0], (Point{100, 700}));
  EXPECT_EQ(r[0].pts[1], (Point{200, 650}));
}

TEST(PathClassification, AlignmentIsJudgedAfterTheCtm) {
  // A square drawn in a coordinate system rotated by 90 degrees is still
  // axis-aligned on the page; one rotated by 45 degrees is not.
  const std::vector<PathSegment> square = {m(0, 0), l(10, 0), l(10, 10), l(0, 10), h()};
  EXPECT_EQ(kinds(classify(square, Matrix{0, 1, -1, 0, 100, 100})), "R");
  const double s = std::sqrt(0.5);
  EXPECT_EQ(kinds(classify(square, Matrix{s, s, -s, s, 0, 0})), "C");
  const auto r = classify(square, Matrix{2, 0, 0, 2, 5, 5});
  EXPECT_EQ(r[0].pts[0], (Point{5, 5}));
  EXPECT_EQ(r[0].pts[1], (Point{25, 25}));
}

TEST(PathClassification, CurvesKeepEndPointsAndTheMappedPathKeepsEverything) {
  AnalyzerRig rig;
  rig.analyzer.set_ctm(Matrix{1, 0, 0, 1, 10, 20});
  PDFGraphicState gs;
  gs.linewidth = 2.5;
  gs.dash = std::make_pair(std::vector<double>{3, 1}, 0.5);
  gs.scolor = Color::rgb(1, 0, 0);
  gs.ncolor = Color::gray(0.5);
  const std::vector<PathSegment> path = {m(0, 0), Seg::curve_to(1, 2, 3, 4, 5, 6), l(7, 8), h()};
  rig.analyzer.paint_path(gs, true, true, true, device::detail::path_segments_to_path_ops(path));
  const ArenaPage page = rig.finish();
  ASSERT_EQ(page.items.size(), 1u);
  const auto& c = std::get<ArenaCurve>(page.items[0].value);
  EXPECT_EQ(c.pts, (LayoutVector<Point>{{10, 20}, {15, 26}, {17, 28}, {10, 20}}));
  ASSERT_TRUE(c.paint.original_path.has_value());
  const OriginalPath expected = {{'m', {{10, 20}}}, {'c', {{11, 22}, {13, 24}, {15, 26}}}, {'l', {{17, 28}}}, {'h', {}}};
  EXPECT_EQ(*c.paint.original_path, expected);
  ASSERT_TRUE(c.paint.dashing_style.has_value());
  EXPECT_EQ(std::vector<double>(c.paint.dashing_style->first.begin(), c.paint.dashing_style->first.end()), gs.dash->first);
  EXPECT_EQ(c.paint.dashing_style->second, gs.dash->second);
  EXPECT_EQ(c.paint.linewidth, 2.5);
  EXPECT_TRUE(c.paint.stroke && c.paint.fill && c.paint.evenodd);
  // Stroking colour interned first.
  EXPECT_EQ(c.paint.stroking_color.index(), 0u);
  EXPECT_EQ(c.paint.non_stroking_color.index(), 1u);
}

TEST(PathClassification, FoldedPathsKeepEveryOperationInTheirMappedPath) {
  AnalyzerRig rig;
  const std::vector<PathSegment> path = {m(0, 0), l(10, 0), l(10, 10), l(0, 10), l(0, 0), h()};
  rig.analyzer.paint_path(PDFGraphicState{}, false, true, false, device::detail::path_segments_to_path_ops(path));
  const ArenaPage page = rig.finish();
  const auto& r = std::get<ArenaRect>(page.items[0].value);
  EXPECT_EQ(r.paint.original_path->size(), 6u);
  EXPECT_EQ(r.bbox, (Rect{0, 0, 10, 10}));
}

TEST(PathClassification, SubpathsCarryTheMarkedContentOfThePaint) {
  AnalyzerRig rig;
  PDFStackDict props;
  props.emplace("MCID", PDFStackValue::integer(9));
  rig.analyzer.begin_tag(PSLiteral{"Figure"}, &props);
  rig.analyzer.paint_path(
      PDFGraphicState{}, true, false, false,
      device::detail::path_segments_to_path_ops(std::vector<PathSegment>{m(0, 0), l(1, 0), m(2, 2), l(3, 3)}));
  const ArenaPage page = rig.finish();
  ASSERT_EQ(page.items.size(), 2u);
  for (const ArenaItem& it : page.items) {
    const auto& line = std::get<ArenaLine>(it.value);
    EXPECT_EQ(line.mcid, 9);
    EXPECT_EQ(rig.text(line.tag), "Figure");
  }
}

TEST(PathClassification, WithoutAContainerColoursAreStillInterned) {
  AnalyzerRig rig(false);
  PDFGraphicState gs;
  gs.scolor = Color::rgb(0, 0, 1);
  rig.analyzer.paint_path(gs, true, false, false,
                          device::detail::path_segments_to_path_ops(std::vector<PathSegment>{m(0, 0), l(1, 1)}));
  EXPECT_EQ(rig.arena->color_count(), 2u);
  auto page = rig.analyzer.end_page_arena();
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->has_value());
}

}  // namespace
}  // namespace quarnel
