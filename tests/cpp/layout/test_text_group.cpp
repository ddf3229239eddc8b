#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/layout_chars.hpp"
#include "quarnel/layout/text_group.hpp"

using namespace quarnel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LTChar ch(std::string_view text) { return quarnel::testing::make_char(text, {0, 0, 1, 1}, "F"); }

// A horizontal box with one line whose text is `name` and whose box is `box`.
LTTextBoxHorizontal hbox(std::string_view name, Rect box) {
  LTTextLineHorizontal l(0.1);
  l.add_element(ch(name));
  l.set_bbox(box);
  LTTextBoxHorizontal b;
  b.add(std::move(l));
  return b;
}

// Texts of the group's direct box elements, "(" for a subgroup.
std::string order_of(const LTTextGroup& g) {
  std::string out;
  for (const auto& e : g.elements) out += e.box() ? e.box()->get_text() : std::string("(");
  return out;
}

LAParams flow(std::optional<double> bf) { return *LAParams::create({.boxes_flow = bf}); }

}  // namespace

TEST(GroupOrder, KeyExamples) {
  EXPECT_EQ(group_order_key({0, 700, 100, 720}, 0.5, false), -2130);
  EXPECT_EQ(group_order_key({300, 700, 400, 720}, 0.5, false), -1980);
  EXPECT_EQ(group_order_key({300, 730, 400, 750}, 0.5, false), -2070);
  EXPECT_EQ(group_order_key({0, 0, 10, 20}, 1.0, true), -20);
  EXPECT_EQ(group_order_key({0, 0, 10, 20}, -1.0, true), -40);
  EXPECT_EQ(group_order_key({7, 1, 9, 2}, -1.0, false), 14);
  EXPECT_EQ(group_order_key({7, 1, 9, 2}, 1.0, false), -6);
}

TEST(GroupOrder, KeyIsOneFusedMultiplyAdd) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-1000, 1000), flow_dist(-1, 1);
  for (int i = 0; i < 1000; ++i) {
    const Rect b = {coord(rng), coord(rng), coord(rng), coord(rng)};
    const double bf = flow_dist(rng);
    EXPECT_EQ(group_order_key(b, bf, false), std::fma(1 - bf, b[0], -((b[1] + b[3]) * (1 + bf))));
    EXPECT_EQ(group_order_key(b, bf, true), std::fma(-(1 + bf), b[0] + b[2], -(b[3] * (1 - bf))));
  }
}

// Two boxes whose keys are equal when the product is rounded before the
// addition, but differ when it is fused: analyze must follow the fused keys.
TEST(GroupOrder, AnalyzeFollowsTheFusedKey) {
  const double bf = 0.1;
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> base(100, 1000);
  std::uniform_int_distribution<int> steps(1, 8);
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const double a = base(rng);
    double b = a;
    for (int s = steps(rng); s > 0; --s) b = std::nextafter(b, 2000.0);
    const double ysum = (1 - bf) * a / (1 + bf);
    const double y0 = ysum / 2, y1 = ysum - y0;
    const Rect ra = {a, y0, a + 1, y1}, rb = {b, y0, b + 1, y1};
    const double fa = group_order_key(ra, bf, false), fb = group_order_key(rb, bf, false);
    const double pa = (1 - bf) * a - (y0 + y1) * (1 + bf);
    const double pb = (1 - bf) * b - (y0 + y1) * (1 + bf);
    if (!(fa < fb) || pa < pb) continue;  // want fused a < b while plain says b <= a
    LTTextGroup g({hbox("B", rb), hbox("A", ra)}, false);
    g.analyze(flow(bf));
    EXPECT_EQ(order_of(g), "AB");
    return;
  }
  FAIL() << "no box pair separating the fused from the plain key was found";
}

TEST(GroupOrder, AnalyzeTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Rect>> boxes;
    bool vertical;
    std::optional<double> bf;
    const char* order;
  } cases[] = {
      {"one element", {{"A", {0, 0, 1, 1}}}, false, 0.5, "A"},
      {"same row, left first", {{"B", {300, 700, 400, 720}}, {"A", {0, 700, 100, 720}}}, false, 0.5, "AB"},
      {"B higher but A further left", {{"B", {300, 730, 400, 750}}, {"A", {0, 700, 100, 720}}}, false, 0.5, "AB"},
      {"absent flow uses 0.5", {{"B", {300, 730, 400, 750}}, {"A", {0, 700, 100, 720}}}, false, std::nullopt, "AB"},
      {"pure top to bottom", {{"B", {300, 730, 400, 750}}, {"A", {0, 700, 100, 720}}}, false, 1.0, "BA"},
      {"equal keys keep order", {{"P", {0, 0, 10, 10}}, {"Q", {0, 0, 10, 10}}}, false, 0.5, "PQ"},
      {"NaN key goes last", {{"N", {kNaN, 0, 1, 1}}, {"A", {0, 0, 1, 1}}, {"B", {5, 0, 6, 1}}}, false, -1.0, "ABN"},
      {"vertical right to left", {{"L", {0, 0, 10, 50}}, {"R", {20, 0, 30, 50}}}, true, 1.0, "RL"},
      {"vertical top to bottom", {{"Lo", {20, 0, 30, 10}}, {"Hi", {0, 20, 10, 50}}}, true, -1.0, "HiLo"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutVector<TextGroupElement> elems;
    for (const auto& [name, box] : c.boxes) elems.emplace_back(hbox(name, box));
    LTTextGroup g(std::move(elems), c.vertical);
    g.analyze(flow(c.bf));
    EXPECT_EQ(order_of(g), c.order);
  }
}

TEST(GroupOrder, AnalyzeSortsLinesOfBoxesAndSubgroups) {
  LTTextBoxHorizontal two;
  LTTextLineHorizontal low(0.1), high(0.1);
  low.add_element(ch("low"));
  low.set_bbox({0, 0, 10, 10});
  high.add_element(ch("high"));
  high.set_bbox({0, 20, 10, 30});
  two.add(low);
  two.add(high);
  LTTextGroup inner({two, hbox("z", {500, 0, 510, 1})}, false);
  LTTextGroup outer({std::move(inner)}, false);
  outer.analyze(LAParams{});
  const LTTextGroup* sub = outer.elements[0].group();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->elements[0].box()->get_text(), "highlow");
}

namespace {

// Root [A, (( B C ) D)]: the numbering walks depth-first, pre-order.
LTTextGroup sample_tree() {
  LTTextGroup bc({hbox("B", {0, 0, 1, 1}), hbox("C", {0, 0, 1, 1})}, false);
  LTTextGroup sub({std::move(bc), hbox("D", {0, 0, 1, 1})}, false);
  return LTTextGroup({hbox("A", {0, 0, 1, 1}), std::move(sub)}, false);
}

}  // namespace

TEST(IndexAssigner, NumbersDepthFirstAcrossTrees) {
  LTTextGroup first = sample_tree();
  LTTextGroup second({hbox("E", {0, 0, 1, 1})}, false);
  IndexAssigner assigner;
  assigner.run(first);
  assigner.run(second);
  EXPECT_EQ(assigner.index, 5);
  const auto boxes = first.collect_textboxes();
  ASSERT_EQ(boxes.size(), 4u);
  const char* names[] = {"A", "B", "C", "D"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[static_cast<std::size_t>(i)].get_text(), names[i]);
    EXPECT_EQ(boxes[static_cast<std::size_t>(i)].index(), i);
  }
  EXPECT_EQ(second.collect_textboxes()[0].index(), 4);
}

TEST(IndexAssigner, UnvisitedBoxesKeepMinusOne) {
  const LTTextGroup tree = sample_tree();
  for (const auto& b : tree.collect_textboxes()) EXPECT_EQ(b.index(), -1);
}

TEST(TextGroup, CopyCompareAndMoveIntoOwnSubtree) {
  LTTextGroup a = sample_tree();
  LTTextGroup b = a;
  EXPECT_EQ(a, b);
  b.elements[1].group()->elements[1].box()->set_index(9);
  EXPECT_NE(a, b);
  // Replace a tree by one of its own subgroups.
  LTTextGroup* sub = a.elements[1].group();
  a = std::move(*sub);
  EXPECT_EQ(a.collect_textboxes().size(), 3u);
  EXPECT_EQ(a.collect_textboxes()[0].get_text(), "B");
}
