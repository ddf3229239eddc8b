/*
 * Fills a LayoutArena with a few characters, groups them into lines and boxes, and checks what the
 * arena reports and copies out. Elements are linked by id, so a character is pushed first, its id
 * is then added to a line, and analyze_line closes the line before the arena is asked about it.
 * The tests cover when a line counts as empty, what a materialized line or box holds, and whether
 * bounds computed ahead of time match the boxes built later.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis_support.hpp"
#include "quarnel/layout/analysis/grouping.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"

using namespace quarnel;
using namespace quarnel::analysis;
using quarnel::testing::element_texts;
using quarnel::testing::make_char;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A finished horizontal line of the given characters (texts and boxes), as
// the line building leaves it.
LineId finished_line(LayoutArena& arena, const std::vector<std::pair<std::string, Rect>>& glyphs) {
  const LineId id = arena.push_line(ArenaTextLine::horizontal(0.1));
  for (const auto& [text, box] : glyphs) {
    // The character goes into the store before the line takes it, because the line's element
    // refers to it by this id.
    const CharId c = arena.push_char(make_char(text, box));
    add_char_to_horizontal_line_arena(arena.annos, arena.lines[id], arena.chars[c], c, 0.1);
  }
  // Runs once, after the last glyph. Lines read back after this step end in a "\n" that no glyph
  // supplied.
  analyze_line(arena.annos, arena.lines, id);
  return id;
}

}  // namespace

TEST(LayoutArena, EmptyLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Rect>> glyphs;
    bool empty;
  };
  // A line is empty if its box has no extent or its text is all blank, so a visible "a" does not
  // save the box {5, 0, 5, 10} of width 0. Blankness has to be judged on the joined text: the
  // bytes C2 and A0 form a no-break space only when the two glyphs are read together.
  const Case cases[] = {
      {"visible text", {{"a", {0, 0, 5, 10}}}, false},
      {"zero-width glyph with visible text", {{"a", {5, 0, 5, 10}}}, true},
      {"zero-height glyph", {{"a", {0, 3, 5, 3}}}, true},
      {"spaces", {{" ", {0, 0, 5, 10}}, {" ", {5, 0, 10, 10}}}, true},
      {"no-break and ideographic spaces", {{"\xC2\xA0", {0, 0, 5, 10}}, {"\xE3\x80\x80", {5, 0, 10, 10}}}, true},
      {"no-break space split over two glyphs", {{"\xC2", {0, 0, 5, 10}}, {"\xA0", {5, 0, 10, 10}}}, true},
      {"empty glyph texts", {{"", {0, 0, 5, 10}}}, true},
      {"visible non-ASCII", {{" ", {0, 0, 5, 10}}, {"\xC3\xA9", {5, 0, 10, 10}}}, false},
      // The line's box skips the NaN side, so the lone glyph leaves it with
      // x0 at the start value and a negative width.
      {"glyph with a NaN side", {{"a", {kNaN, 0, 5, 10}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutArena arena;
    const LineId id = finished_line(arena, c.glyphs);
    EXPECT_EQ(arena.line_is_empty(id), c.empty);
  }
}

TEST(LayoutArena, NaNWidthOrHeightAloneDoesNotMakeALineEmpty) {
  // The width 5 - NaN and the height NaN - 0 are both NaN, and an ordered comparison with NaN is
  // false, so neither box counts as having no extent.
  for (const Rect box : {Rect{kNaN, 0, 5, 10}, Rect{0, 0, 5, kNaN}}) {
    LayoutArena arena;
    const LineId id = finished_line(arena, {{"a", {0, 0, 5, 10}}});
    // The box is overwritten after the line is built, since building skips NaN sides and would not
    // leave one in place.
    arena.lines[id].component = LTComponent::from_bbox(box);
    EXPECT_FALSE(arena.line_is_empty(id));
    // The line refers to its character by id, so the changed text is seen without touching the
    // line. The answer now comes from the text alone.
    arena.chars[0].text = " ";
    EXPECT_TRUE(arena.line_is_empty(id));
  }
}

TEST(LayoutArena, LineWithoutElementsIsNotEmptyByText) {
  LayoutArena arena;
  ArenaTextLine line = ArenaTextLine::horizontal(0.1);
  // The 1 by 1 box keeps the extent from deciding the result. With no elements at all, not even a
  // closing "\n", there is no blank text to make the line empty.
  line.component = LTComponent::from_bbox({0, 0, 1, 1});
  EXPECT_FALSE(arena.line_is_empty(arena.push_line(line)));
}

TEST(LayoutArena, MaterializedLineCopiesElementsInOrder) {
  LayoutArena arena;
  // The gap from 5 to 7 is 2, above the margin of 0.1 times the height 10, so a space is inserted
  // between the glyphs.
  const LineId id = finished_line(arena, {{"a", {0, 0, 5, 10}}, {"b", {7, 0, 12, 10}}});
  const TextLineType line = arena.materialize_line(id);
  ASSERT_FALSE(line.is_vertical());
  EXPECT_EQ(element_texts(line), (std::vector<std::string>{"a", " ", "b", "\n"}));
  const auto& h = std::get<LTTextLineHorizontal>(line.value);
  EXPECT_EQ(h.x1_tracker, 12);
  EXPECT_EQ(h.word_margin, 0.1);
  EXPECT_EQ(h.component.bbox(), (Rect{0, 0, 12, 10}));
  // Index 2 is "b", because the inserted space takes index 1 while the store numbers characters
  // only.
  EXPECT_EQ(std::get<LTChar>(h.elements[2]), arena.chars[1]);
  // The store keeps its characters; taking moves them out instead.
  EXPECT_EQ(arena.chars[0].text, "a");
  const std::vector<LineId> ids{id};
  // Taking comes last, after every check that still reads the store.
  const auto taken = arena.take_lines(ids);
  EXPECT_EQ(taken[0], line);
}

TEST(LayoutArena, MaterializedBoxIsTheUnionOfItsLines) {
  LayoutArena arena;
  const LineId a = finished_line(arena, {{"a", {0, 20, 50, 30}}});
  const LineId b = finished_line(arena, {{"b", {10, 5, 80, 16}}});
  // The skipped NaN leaves this line without a usable x0, so the box gets x0 = min(0, 10) = 0. The
  // line still supplies y0 = 0, while x1 = 80 comes from b and y1 = 30 from a.
  const LineId c = finished_line(arena, {{"c", {kNaN, 0, 20, 4}}});
  const BoxId box = arena.push_box({false, {a, b, c}});
  const TextBoxType t = arena.materialize_box(box);
  EXPECT_EQ(t.bbox(), (Rect{0, 0, 80, 30}));
  EXPECT_EQ(t.index(), -1);
  EXPECT_EQ(t.get_text(), "a\nb\nc\n");
}

TEST(LayoutArena, VerticalLineKeepsItsTracker) {
  LayoutArena arena;
  const LineId id = arena.push_line(ArenaTextLine::make_vertical(0.1));
  // The glyphs run down the page. From the bottom of "a" at 20 to the top of "b" at 15 is 5, above
  // the margin of 1, hence the space; the tracker ends at the bottom of "b".
  for (const auto& [t, b] : std::vector<std::pair<std::string, Rect>>{{"a", {0, 20, 10, 30}}, {"b", {0, 5, 10, 15}}}) {
    const CharId c = arena.push_char(make_char(t, b));
    add_char_to_vertical_line_arena(arena.annos, arena.lines[id], arena.chars[c], c, 0.1);
  }
  analyze_line(arena.annos, arena.lines, id);
  const TextLineType line = arena.materialize_line(id);
  ASSERT_TRUE(line.is_vertical());
  EXPECT_EQ(std::get<LTTextLineVertical>(line.value).y0_tracker, 5);
  EXPECT_EQ(element_texts(line), (std::vector<std::string>{"a", " ", "b", "\n"}));
}

// The reading order is planned on the boxes' bounds before the boxes are
// built, so the bounds must be those the built boxes get: the union of the
// lines of the box's own orientation (a stray line left out), NaN ignored.
TEST(LayoutArena, BoxBoundsAreTheBoundsOfTheBuiltBoxes) {
  using quarnel::testing::push_line;
  LayoutArena arena;
  const LineId h1 = push_line(arena, {0, 20, 50, 30});
  const LineId h2 = push_line(arena, {10, 5, 80, 16});
  const LineId nan = push_line(arena, {kNaN, 0, 20, kNaN});
  const LineId stray = push_line(arena, {-100, -100, 200, 200}, true);
  const LineId v1 = push_line(arena, {300, 0, 310, 90}, true);
  // The first flag is the box's orientation. The stray line would stretch the first box to -100
  // and 200, and h1 is likewise left out of the vertical box. The third box has no lines, so its
  // bounds are whatever an empty union starts from.
  const std::vector<BoxId> ids = {arena.push_box({false, {h1, h2, nan, stray}}), arena.push_box({true, {v1, h1}}),
                                  arena.push_box({false, {}})};
  const std::vector<Rect> bounds = arena.box_bounds(ids);
  const std::vector<TextBoxType> built = arena.materialize_boxes(ids);
  ASSERT_EQ(bounds.size(), built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(i);
    const Rect want = built[i].bbox();
    // Comparing bits is stricter than ==: it tells 0 from -0 and would accept a NaN only against
    // the same NaN.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(std::bit_cast<std::uint64_t>(bounds[i][k]), std::bit_cast<std::uint64_t>(want[k]));
  }
  EXPECT_EQ(bounds[0], (Rect{0, 0, 80, 30}));
}
