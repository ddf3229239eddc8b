/*
 * Passes characters in painting order to group_objects_arena and checks where it breaks lines,
 * where it inserts spaces and which orientation it picks. The table test flattens each line to a
 * string such as "H|a| |b|\n", so text, spaces and orientation are compared at once. A further
 * test reads the line's box and tracker directly, and a randomized one checks rules that hold for
 * whatever characters come in.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis_support.hpp"
#include "quarnel/layout/analysis/grouping.hpp"

using namespace quarnel;
using namespace quarnel::analysis;
using quarnel::testing::make_char;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Glyph {
  const char* text;
  Rect bbox;
};

// Each line as its orientation ('H' or 'V') followed by its element texts
// joined with '|'.
std::vector<std::string> lines_of(const std::vector<Glyph>& glyphs, const LAParams& params) {
  LayoutArena arena;
  // All characters are stored before grouping starts, since group_objects_arena takes its input
  // from the arena and writes its lines and annotations back there.
  for (const auto& g : glyphs) arena.push_char(make_char(g.text, g.bbox));
  std::vector<std::string> out;
  for (const LineId id : group_objects_arena(params, arena)) {
    const ArenaTextLine& line = arena.lines[id];
    std::string s(1, line.vertical ? 'V' : 'H');
    for (const ArenaElem& e : line.elements) {
      s += '|';
      // Characters and annotations are numbered separately, so the same id can exist in both
      // stores and is_anno must pick the store. Inserted spaces and the closing "\n" are
      // annotations.
      s += e.is_anno ? arena.annos[e.id].text : arena.chars[e.id].text;
    }
    out.push_back(s);
  }
  return out;
}

LAParams params(double word_margin = 0.1, bool detect_vertical = false) {
  LAParams p;
  p.word_margin = word_margin;
  p.detect_vertical = detect_vertical;
  return p;
}

}  // namespace

TEST(CharsIntoLines, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    LAParams params;
    std::vector<std::string> expected;
  };
  // With height 10 and word margin 0.1 the limit is 1: a gap of 106 - 105 = 1 adds no space, a gap
  // of 1.5 does, and margin 0.2 raises the limit to 2. Only gaps to the right count, so text
  // painted right to left gets no spaces. Sharing a line takes more than half the shorter height:
  // 20 to 24 overlaps by 4, exactly half of 8, and splits. Two characters on the same spot fit
  // both directions, so with detect_vertical they join in neither.
  const Case cases[] = {
      {"gap above the word margin", {{"a", {100, 0, 105, 10}}, {"b", {106.5, 0, 111.5, 10}}}, params(),
       {"H|a| |b|\n"}},
      {"gap equal to the word margin", {{"a", {100, 0, 105, 10}}, {"b", {106, 0, 111, 10}}}, params(),
       {"H|a|b|\n"}},
      {"larger word margin", {{"a", {100, 0, 105, 10}}, {"b", {106.5, 0, 111.5, 10}}}, params(0.2),
       {"H|a|b|\n"}},
      {"word margin 0, tiny gap", {{"a", {100, 0, 105, 10}}, {"b", {105.001, 0, 110, 10}}}, params(0.0),
       {"H|a| |b|\n"}},
      {"word margin 0, touching", {{"a", {100, 0, 105, 10}}, {"b", {105, 0, 110, 10}}}, params(0.0),
       {"H|a|b|\n"}},
      {"word margin 0, overlapping", {{"a", {100, 0, 105, 10}}, {"b", {104, 0, 109, 10}}}, params(0.0),
       {"H|a|b|\n"}},
      {"painted right to left", {{"c", {120, 0, 125, 10}}, {"b", {110, 0, 115, 10}}, {"a", {100, 0, 105, 10}}},
       params(), {"H|c|b|a|\n"}},
      {"far third character starts a new line",
       {{"a", {100, 0, 105, 10}}, {"b", {106, 0, 111, 10}}, {"c", {200, 0, 205, 10}}}, params(),
       {"H|a|b|\n", "H|c|\n"}},
      {"single character", {{"x", {0, 0, 5, 10}}}, params(), {"H|x|\n"}},
      {"column without detect_vertical",
       {{"a", {0, 30, 10, 40}}, {"b", {0, 19, 10, 29}}, {"c", {0, 8, 10, 18}}}, params(),
       {"H|a|\n", "H|b|\n", "H|c|\n"}},
      {"column with detect_vertical",
       {{"a", {0, 30, 10, 40}}, {"b", {0, 19, 10, 29}}, {"c", {0, 5, 10, 15}}}, params(0.1, true),
       {"V|a|b| |c|\n"}},
      {"same spot with detect_vertical", {{"a", {0, 0, 10, 10}}, {"b", {0, 0, 10, 10}}}, params(0.1, true),
       {"H|a|\n", "H|b|\n"}},
      {"vertical ranges only touch", {{"a", {0, 0, 10, 10}}, {"b", {11, 10, 21, 20}}}, params(), {"H|a|\n", "H|b|\n"}},
      // Characters of different heights: the overlap is measured against the
      // shorter one's height.
      {"24 pt then 8 pt on one baseline", {{"B", {0, 0, 14, 24}}, {"s", {14.5, 0, 18.5, 8}}}, params(), {"H|B|s|\n"}},
      {"8 pt then 24 pt on one baseline", {{"s", {0, 0, 4, 8}}, {"B", {5, 0, 19, 24}}}, params(), {"H|s|B|\n"}},
      {"short character overlapping exactly half its height",
       {{"B", {0, 0, 14, 24}}, {"s", {15, 20, 19, 28}}}, params(), {"H|B|\n", "H|s|\n"}},
      // Min and max skip the NaN side: b to c is 1 apart, a to b 21 (more
      // than twice the width 10 of a).
      {"NaN coordinate skipped by min and max",
       {{"a", {0, 0, 10, 10}}, {"b", {kNaN, 0, 21, 10}}, {"c", {22, 0, 32, 10}}}, params(),
       {"H|a|\n", "H|b|c|\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.glyphs, c.params), c.expected);
  }
}

TEST(CharsIntoLines, LineBoxIsTheUnionOfItsCharacters) {
  LayoutArena arena;
  arena.push_char(make_char("a", {100, 0, 105, 10}));
  // The vertical overlap from 0 to 9 keeps b on a's line. The gap of 3 also inserts a space, which
  // has no box and so adds nothing to the union.
  arena.push_char(make_char("b", {108, -2, 113, 9}));
  const auto ids = group_objects_arena(params(), arena);
  ASSERT_EQ(ids.size(), 1u);
  const ArenaTextLine& line = arena.lines[ids[0]];
  EXPECT_EQ(line.component.bbox(), (Rect{100, -2, 113, 10}));
  // The tracker of a horizontal line is the right edge of the last character added.
  EXPECT_EQ(line.tracker, 113);
  EXPECT_EQ(line.word_margin, 0.1);
}

// Every character in exactly one line, lines holding consecutive runs in
// painting order, each ending with one "\n".
TEST(CharsIntoLines, EveryCharacterInExactlyOneLine) {
  // The fixed seed gives the same engine output on every run, so a failing page can be reproduced.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> pos(0, 100), size(0.5, 12);
  std::uniform_int_distribution<int> odd(0, 50);
  for (int page = 0; page < 2000; ++page) {
    LayoutArena arena;
    const int n = std::uniform_int_distribution<int>(1, 60)(rng);
    double x = pos(rng), y = pos(rng);
    for (int i = 0; i < n; ++i) {
      // About one character in ten jumps to a new place, which forces line breaks in the middle of
      // a page.
      if (odd(rng) < 5) {
        x = pos(rng);
        y = pos(rng);
      }
      const double w = size(rng), h = size(rng);
      Rect b = {x, y, x + w, y + h};
      // Roughly one box in fifty gets a NaN on one of its four sides.
      if (odd(rng) == 0) b[static_cast<std::size_t>(odd(rng) % 4)] = kNaN;
      arena.push_char(make_char("x", b));
      // A step of 1.05 times the size leaves a small gap to the right or below, so that neighbours
      // often join in a row or, on pages with detect_vertical, in a column.
      if (odd(rng) < 25) x += w * 1.05; else y -= h * 1.05;
    }
    LAParams p = params(0.1, page % 2 == 0);
    const auto ids = group_objects_arena(p, arena);
    // The id of the next character expected. It runs on across lines, so a character that is
    // skipped, repeated or out of order fails the comparison.
    std::size_t next = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Line ids count up from 0 in order, which is what lets the code below index arena.lines by
      // k.
      ASSERT_EQ(ids[k], k);
      const auto& elems = arena.lines[k].elements;
      // Has to stop the test here, because back() on an empty list is undefined.
      ASSERT_FALSE(elems.empty());
      EXPECT_TRUE(elems.back().is_anno);
      EXPECT_EQ(arena.annos[elems.back().id].text, "\n");
      // Stops one short of the end, so a "\n" anywhere before the last element fails the check for
      // " ".
      for (std::size_t e = 0; e + 1 < elems.size(); ++e) {
        if (elems[e].is_anno) {
          EXPECT_EQ(arena.annos[elems[e].id].text, " ");
        } else {
          EXPECT_EQ(elems[e].id, next++);
        }
      }
    }
    // Catches characters missing at the end of the page, which the running comparison alone would
    // not notice.
    EXPECT_EQ(next, static_cast<std::size_t>(n));
  }
}
