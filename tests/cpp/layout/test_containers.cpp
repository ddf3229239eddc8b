#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/layout_chars.hpp"
#include "quarnel/layout/container.hpp"

using namespace quarnel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LTChar ch(std::string_view text, Rect box = {0, 0, 5, 10}) { return quarnel::testing::make_char(text, box, "F", 10); }

LTTextLineHorizontal hline(Rect box, std::initializer_list<std::string_view> texts = {"x"}) {
  LTTextLineHorizontal l(0.1);
  for (auto t : texts) l.add_element(ch(t));
  l.add_element(LTAnno("\n"));
  l.set_bbox(box);
  return l;
}

LTTextLineVertical vline(Rect box) {
  LTTextLineVertical l(0.1);
  l.add_element(ch("v"));
  l.set_bbox(box);
  return l;
}

}  // namespace

static_assert(HasBBox<LTLayoutContainer> && HasBBox<LTPage> && HasBBox<LTFigure>);
static_assert(HasBBox<LTTextLineHorizontal> && HasBBox<TextLineType> && HasBBox<TextBoxType>);
static_assert(HasBBox<LTTextGroup> && HasBBox<TextGroupElement>);

TEST(LTFigure, BoxIsTheMappedRectangle) {
  const struct {
    const char* name;
    Matrix m;
    Rect box;
  } cases[] = {
      {"identity", kMatrixIdentity, {10, 20, 40, 60}},
      {"scaled and moved", {2, 0, 0, 2, 5, 5}, {25, 45, 85, 125}},
      {"rotated a quarter turn", {0, 1, -1, 0, 0, 0}, {-60, 10, -20, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LTFigure f("Fm1", {10, 20, 30, 40}, c.m);
    EXPECT_EQ(f.bbox(), c.box);
    EXPECT_EQ(f.matrix, c.m);
    EXPECT_EQ(f.name, "Fm1");
    EXPECT_TRUE(f.items().empty());
  }
}

TEST(LTPage, NewPageIsEmpty) {
  LTPage p(3, {0, 0, 612, 792}, 90);
  EXPECT_EQ(p.pageid, 3);
  EXPECT_EQ(p.rotate, 90);
  EXPECT_EQ(p.bbox(), (Rect{0, 0, 612, 792}));
  EXPECT_FALSE(p.groups());
  p.add(ch("a"));
  p.add(LTFigure("F", {0, 0, 1, 1}, kMatrixIdentity));
  ASSERT_EQ(p.items().size(), 2u);
  EXPECT_EQ(p.items()[0].kind(), LTItemKind::kChar);
  EXPECT_EQ(p.items()[1].kind(), LTItemKind::kFigure);
  EXPECT_EQ(p.bbox(), (Rect{0, 0, 612, 792}));
}

TEST(LTItem, KindsFollowTheVariantOrder) {
  EXPECT_EQ(LTItem(ch("a")).kind(), LTItemKind::kChar);
  EXPECT_EQ(LTItem(LTAnno(" ")).kind(), LTItemKind::kAnno);
  EXPECT_EQ(LTItem(LTCurve({})).kind(), LTItemKind::kCurve);
  EXPECT_EQ(LTItem(LTLine({})).kind(), LTItemKind::kLine);
  EXPECT_EQ(LTItem(LTRect({})).kind(), LTItemKind::kRect);
  EXPECT_EQ(LTItem(LTImage({})).kind(), LTItemKind::kImage);
  EXPECT_EQ(LTItem(LTTextLineVertical(0)).kind(), LTItemKind::kTextLine);
  EXPECT_EQ(LTItem(LTTextBoxHorizontal()).kind(), LTItemKind::kTextBox);
  EXPECT_EQ(LTItem(LTFigure("f", {}, kMatrixIdentity)).kind(), LTItemKind::kFigure);
  EXPECT_EQ(LTItem(LTPage(1, {}, 0)).kind(), LTItemKind::kPage);
}

TEST(LTItem, CopyIsDeep) {
  LTFigure fig("outer", {0, 0, 10, 10}, kMatrixIdentity);
  fig.add(ch("a"));
  LTItem a(std::move(fig));
  LTItem b = a;
  EXPECT_EQ(a, b);
  b.figure()->container.items.clear();
  EXPECT_EQ(a.figure()->items().size(), 1u);
  EXPECT_NE(a, b);
}

TEST(TextLine, NewLineState) {
  const LTTextLineHorizontal h(0.25);
  EXPECT_EQ(h.bbox(), LTComponent::empty_bound().bbox());
  EXPECT_EQ(h.word_margin, 0.25);
  EXPECT_EQ(h.x1_tracker, kBoundMax);
  EXPECT_EQ(h.get_text(), "");
  const LTTextLineVertical v(0.25);
  EXPECT_EQ(v.y0_tracker, -kBoundMax);
  LTTextLineHorizontal added(0.1);
  added.add_element(ch("a", {1, 2, 3, 4}));
  EXPECT_EQ(added.bbox(), LTComponent::empty_bound().bbox());
  EXPECT_EQ(added.x1_tracker, kBoundMax);
}

TEST(TextLine, TextOfElements) {
  LTTextLineHorizontal l(0.1);
  l.add_element(ch("a"));
  l.add_element(ch("b"));
  l.add_element(LTAnno(" "));
  l.add_element(ch("c"));
  l.add_element(LTAnno("\n"));
  EXPECT_EQ(l.get_text(), "ab c\n");
  EXPECT_EQ(TextLineType(l).get_text(), "ab c\n");

  LTTextLineHorizontal rtl(0.1);
  rtl.add_element(ch("\xD7\x90"));  // alef
  rtl.add_element(ch("\xD7\x91"));  // bet
  rtl.add_element(LTAnno("\n"));
  EXPECT_EQ(rtl.get_text(), "\xD7\x91\xD7\x90\n");
}

TEST(TextBox, AddWidensAndTextConcatenates) {
  LTTextBoxHorizontal box;
  EXPECT_EQ(box.index, -1);
  EXPECT_EQ(box.bbox(), LTComponent::empty_bound().bbox());
  box.add(hline({10, 10, 50, 20}, {"a", "b"}));
  EXPECT_EQ(box.bbox(), (Rect{10, 10, 50, 20}));
  box.add(hline({5, kNaN, 40, 30}, {"c"}));
  EXPECT_EQ(box.bbox(), (Rect{5, 10, 50, 30}));
  EXPECT_EQ(box.get_text(), "ab\nc\n");
  EXPECT_EQ(TextBoxType(box).get_text(), "ab\nc\n");
}

TEST(TextBox, AnalyzeSortsLinesByTopEdgeDescendingStable) {
  LTTextBoxHorizontal box;
  box.add(hline({0, 0, 1, 10}, {"a"}));
  box.add(hline({0, 0, 1, 30}, {"b"}));
  box.add(hline({0, 0, 1, kNaN}, {"n"}));
  box.add(hline({0, 0, 1, 20}, {"c"}));
  box.add(hline({0, 5, 1, 30}, {"d"}));
  box.analyze();
  EXPECT_EQ(box.get_text(), "b\nd\nc\na\nn\n");

  LTTextBoxVertical vbox;
  vbox.add(vline({0, 0, 10, 1}));
  vbox.add(vline({0, 0, 30, 1}));
  vbox.add(vline({0, 0, 20, 1}));
  vbox.analyze();
  EXPECT_EQ(vbox.lines[0].x1(), 30);
  EXPECT_EQ(vbox.lines[1].x1(), 20);
  EXPECT_EQ(vbox.lines[2].x1(), 10);
}

TEST(TextGroup, BoxIsTheUnionOfElements) {
  LTTextBoxHorizontal a, b;
  a.add(hline({0, 0, 10, 10}));
  b.add(hline({20, 5, 30, 40}));
  const LTTextGroup g({a, b}, false);
  EXPECT_EQ(g.bbox(), (Rect{0, 0, 30, 40}));
  const LTTextGroup empty({}, true);
  EXPECT_EQ(empty.bbox(), LTComponent::empty_bound().bbox());
  EXPECT_TRUE(empty.is_vertical());
}

TEST(TextGroupElement, Verticality) {
  LTTextBoxVertical vb;
  EXPECT_TRUE(TextGroupElement(vb).is_vertical());
  EXPECT_FALSE(TextGroupElement(LTTextBoxHorizontal()).is_vertical());
  EXPECT_TRUE(TextGroupElement(LTTextGroup({}, true)).is_vertical());
  EXPECT_FALSE(TextGroupElement(LTTextGroup({vb}, false)).is_vertical());
}
