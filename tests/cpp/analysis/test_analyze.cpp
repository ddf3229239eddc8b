#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis_support.hpp"
#include "quarnel/layout/analysis/analyze.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/lt_rect.hpp"
#include "support/limited_child.hpp"

using namespace quarnel;
using namespace quarnel::analysis;
using quarnel::testing::make_char;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LAParams flow(std::optional<double> bf) {
  LAParams p;
  p.boxes_flow = bf;
  return p;
}

LTRect rect(Rect r) { return LTRect(LTRectArgs{.bbox = r, .paint = {.linewidth = 1, .stroke = true}}); }

LTFigure figure(const char* name) { return LTFigure(name, {0, 0, 10, 10}, kMatrixIdentity); }

// The glyphs of a word written left to right from x on the baseline y.
void write(LTPage& page, std::string_view word, double x, double y, double size = 10) {
  for (const char c : word) {
    page.add(make_char(std::string(1, c), {x, y, x + size * 0.5, y + size}));
    x += size * 0.5;
  }
}

std::string kinds(const LTPage& page) {
  std::string out;
  for (const LTItem& it : page.items()) out += static_cast<char>('0' + static_cast<int>(it.kind()));
  return out;
}

std::string text_of(const LTItem& it) {
  if (const auto* b = std::get_if<TextBoxType>(&it.value)) return b->get_text();
  if (const auto* l = std::get_if<TextLineType>(&it.value)) return l->get_text();
  return "";
}

}  // namespace

TEST(Analyze, PageWithoutCharactersIsUnchanged) {
  for (const auto& params : {flow(0.5), flow(std::nullopt)}) {
    LTPage page(1, {0, 0, 612, 792}, 0);
    page.add(rect({0, 0, 10, 10}));
    page.add(figure("Im1"));
    page.add(rect({5, 5, 20, 20}));
    const LTPage before = page;
    page.analyze(params);
    EXPECT_EQ(page, before);
    EXPECT_FALSE(page.groups());
  }
  LTPage empty(1, {0, 0, 612, 792}, 0);
  empty.analyze(LAParams());
  EXPECT_TRUE(empty.items().empty());
}

TEST(Analyze, AllSpacesGiveOnlyEmptyLines) {
  for (const auto& params : {flow(0.5), flow(std::nullopt)}) {
    LTPage page(1, {0, 0, 612, 792}, 0);
    write(page, "   ", 100, 700);
    page.add(rect({0, 0, 10, 10}));
    write(page, "  ", 100, 600);
    page.analyze(params);
    // kinds: the rectangle (4), then two text lines (6).
    EXPECT_EQ(kinds(page), "466");
    EXPECT_EQ(text_of(page.items()[1]), "   \n");
    EXPECT_EQ(text_of(page.items()[2]), "  \n");
    if (params.boxes_flow) {
      ASSERT_TRUE(page.groups());
      EXPECT_TRUE(page.groups()->empty());
    } else {
      EXPECT_FALSE(page.groups());
    }
  }
}

TEST(Analyze, OneCharacter) {
  for (const auto& params : {flow(0.5), flow(std::nullopt)}) {
    LTPage page(1, {0, 0, 612, 792}, 0);
    write(page, "x", 100, 700);
    page.analyze(params);
    ASSERT_EQ(kinds(page), "7");
    const auto& box = std::get<TextBoxType>(page.items()[0].value);
    ASSERT_FALSE(box.is_vertical());
    const auto& h = std::get<LTTextBoxHorizontal>(box.value);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0].get_text(), "x\n");
    EXPECT_EQ(box.index(), params.boxes_flow ? 0 : -1);
  }
}

TEST(Analyze, ZeroWidthGlyphLineGoesLast) {
  LTPage page(1, {0, 0, 612, 792}, 0);
  page.add(make_char("Z", {300, 300, 300, 310}));
  page.add(rect({0, 0, 10, 10}));
  write(page, "ab", 100, 700);
  page.analyze(flow(0.5));
  EXPECT_EQ(kinds(page), "746");
  EXPECT_EQ(text_of(page.items()[0]), "ab\n");
  EXPECT_EQ(text_of(page.items()[2]), "Z\n");
}

TEST(Analyze, OtherItemsKeepTheirOrder) {
  LTPage page(1, {0, 0, 612, 792}, 0);
  page.add(figure("F1"));
  write(page, "hello", 100, 700);
  page.add(rect({1, 1, 2, 2}));
  LTTextLineHorizontal old_line(0.1);
  old_line.add_element(make_char("q", {0, 0, 1, 1}));
  page.add(std::move(old_line));
  page.add(LTTextBoxHorizontal());
  write(page, "world", 100, 650);
  page.add(figure("F2"));
  page.analyze(flow(0.5));
  // Two boxes (7, 7), then figure (8), rect (4), line (6), box (7), figure (8).
  EXPECT_EQ(kinds(page), "7784678");
  EXPECT_EQ(page.items()[2].figure()->name, "F1");
  EXPECT_EQ(page.items()[6].figure()->name, "F2");
  // Analysing again changes nothing: no characters are left at the top.
  const LTPage once = page;
  page.analyze(flow(0.5));
  EXPECT_EQ(page, once);
}

TEST(Analyze, PlainOrderPutsVerticalBoxesFirst) {
  LTPage page(1, {0, 0, 612, 792}, 0);
  write(page, "top", 100, 700);
  // A vertical column far down the page.
  for (int i = 0; i < 3; ++i) page.add(make_char("v", {500, 100.0 - i * 11, 510, 110.0 - i * 11}));
  LAParams p = flow(std::nullopt);
  p.detect_vertical = true;
  page.analyze(p);
  ASSERT_EQ(kinds(page), "77");
  EXPECT_TRUE(std::get<TextBoxType>(page.items()[0].value).is_vertical());
  EXPECT_EQ(text_of(page.items()[1]), "top\n");
}

TEST(Analyze, PlainOrderKeys) {
  const auto box = [](const char* name, Rect r, bool vertical = false) -> TextBoxType {
    if (vertical) {
      LTTextLineVertical l(0.1);
      l.add_element(make_char(name, r));
      l.set_bbox(r);
      LTTextBoxVertical b;
      b.add(std::move(l));
      return b;
    }
    LTTextLineHorizontal l(0.1);
    l.add_element(make_char(name, r));
    l.set_bbox(r);
    LTTextBoxHorizontal b;
    b.add(std::move(l));
    return b;
  };
  // A box's own union skips NaN sides, so a NaN bottom is set directly.
  const auto with_nan_bottom = [](TextBoxType b) {
    std::get<LTTextBoxHorizontal>(b.value).component.y0 = kNaN;
    return b;
  };
  struct Case {
    const char* name;
    std::vector<TextBoxType> boxes;
    std::string order;
  };
  const Case cases[] = {
      {"y0 within a thousandth: x0 decides",
       {box("b", {50, 100.0004, 60, 110}), box("a", {10, 100.0001, 20, 110})}, "ab"},
      {"equal keys keep their order", {box("a", {10, 100, 20, 110}), box("b", {10, 100, 30, 120})}, "ab"},
      {"top to bottom by bottom edge", {box("b", {10, 100, 20, 110}), box("a", {10, 200, 20, 210})}, "ab"},
      {"NaN bottom sorts as 0",
       {box("a", {0, 10, 5, 20}), box("c", {0, -10, 5, 0}), with_nan_bottom(box("b", {0, 5, 5, 20}))}, "abc"},
      {"vertical right to left", {box("b", {10, 0, 20, 100}, true), box("a", {30, 0, 40, 100}, true)}, "ab"},
      {"huge x1 saturates and comes first",
       {box("b", {10, 0, 20, 100}, true), box("a", {30, 0, 1e300, 100}, true)}, "ab"},
      {"vertical before horizontal", {box("b", {10, 700, 20, 710}), box("a", {10, 0, 20, 100}, true)}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextBoxType> boxes = c.boxes;
    order_boxes_plain(boxes);
    std::string got;
    for (const auto& b : boxes) got += b.get_text().substr(0, 1);
    EXPECT_EQ(got, c.order);
  }
}

TEST(Analyze, SaturatingTruncation) {
  EXPECT_EQ(saturating_trunc_i64(kNaN), 0);
  EXPECT_EQ(saturating_trunc_i64(-1.9), -1);
  EXPECT_EQ(saturating_trunc_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_trunc_i64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_trunc_i64(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_trunc_i64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_trunc_i64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

TEST(Analyze, TwoColumnsReadColumnByColumn) {
  LTPage page(1, {0, 0, 612, 792}, 0);
  // Painted row by row across both columns, as many producers do.
  for (int row = 0; row < 6; ++row) {
    const double y = 700 - row * 12;
    write(page, "left" + std::to_string(row), 50, y);
    write(page, "right" + std::to_string(row), 350, y);
  }
  page.analyze(flow(0.5));
  std::string text;
  for (const LTItem& it : page.items()) text += text_of(it);
  EXPECT_EQ(text, "left0\nleft1\nleft2\nleft3\nleft4\nleft5\nright0\nright1\nright2\nright3\nright4\nright5\n");
  ASSERT_TRUE(page.groups());
  ASSERT_EQ(page.groups()->size(), 1u);
}

// Properties on random pages: every character in exactly one line; every
// line holding visible text in exactly one box; items are the boxes in
// reading order, then the other items in painting order, then the empty
// lines.
TEST(Analyze, PropertiesOnRandomPages) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> pos(0, 600), unit(0, 1);
  std::uniform_int_distribution<int> pick(0, 99);
  const char* texts[] = {"a", "b", " ", "\xC2\xA0", "\xE6\x97\xA5", "", "."};
  for (int round = 0; round < 400; ++round) {
    LTPage page(1, {0, 0, 612, 792}, 0);
    const int n = std::uniform_int_distribution<int>(0, 150)(rng);
    int others = 0;
    double x = pos(rng), y = pos(rng);
    for (int i = 0; i < n; ++i) {
      if (pick(rng) < 8) {
        x = pos(rng);
        y = pos(rng);
      }
      if (pick(rng) < 5) {
        page.add(rect({x, y, x + 30, y + 2}));
        ++others;
      }
      const double size = pick(rng) < 10 ? 4 : 10;
      Rect b = {x, y, x + size * 0.6, y + size};
      if (pick(rng) == 0) b[2] = b[0];
      if (pick(rng) == 0) b[static_cast<std::size_t>(pick(rng) % 4)] = kNaN;
      LTChar c = make_char(texts[static_cast<std::size_t>(pick(rng)) % std::size(texts)], b);
      c.mcid = i;  // identity of the glyph
      page.add(std::move(c));
      if (pick(rng) < 80) x += size * 0.6 * (pick(rng) < 10 ? 2 : 1); else { y -= size * 1.3; x -= 20 * unit(rng); }
    }
    LAParams params = flow(round % 3 == 0 ? std::nullopt : std::optional<double>(unit(rng) * 2 - 1));
    params.detect_vertical = round % 2 == 0;
    page.analyze(params);

    std::multiset<int> seen;
    std::size_t k = 0;
    const auto& items = page.items();
    const auto check_line = [&](const auto& line, bool expect_empty) {
      LayoutArena probe;
      auto l = ArenaTextLine::horizontal(0.1);
      l.component = line.component;
      for (const auto& e : line.elements) {
        if (const auto* ch = std::get_if<LTChar>(&e)) {
          seen.insert(*ch->mcid);
          l.elements.push_back(ArenaElem::character(probe.push_char(*ch)));
        } else {
          l.elements.push_back(ArenaElem::anno(probe.push_anno(std::get<LTAnno>(e).text)));
        }
      }
      EXPECT_EQ(probe.line_is_empty(probe.push_line(l)), expect_empty);
    };
    // Boxes, in reading order.
    std::int32_t expect_index = 0;
    std::tuple<int, std::int64_t, std::int64_t> last_key{-1, 0, 0};
    for (; k < items.size() && items[k].kind() == LTItemKind::kTextBox; ++k) {
      const auto& box = std::get<TextBoxType>(items[k].value);
      if (params.boxes_flow) {
        EXPECT_EQ(box.index(), expect_index);
      } else {
        const auto key = box.is_vertical()
                             ? std::tuple{0, saturating_trunc_i64(-1000.0 * box.x1()), saturating_trunc_i64(-1000.0 * box.y0())}
                             : std::tuple{1, saturating_trunc_i64(-1000.0 * box.y0()), saturating_trunc_i64(1000.0 * box.x0())};
        EXPECT_LE(last_key, key);
        last_key = key;
      }
      ++expect_index;
      std::visit([&](const auto& b) { for (const auto& l : b.lines) check_line(l, false); }, box.value);
    }
    // Other items, as painted.
    for (int o = 0; o < others; ++o, ++k) {
      ASSERT_LT(k, items.size());
      EXPECT_EQ(items[k].kind(), LTItemKind::kRect);
    }
    // Empty lines.
    for (; k < items.size(); ++k) {
      ASSERT_EQ(items[k].kind(), LTItemKind::kTextLine);
      std::visit([&](const auto& l) { check_line(l, true); }, std::get<TextLineType>(items[k].value).value);
    }
    std::multiset<int> all;
    for (int i = 0; i < n; ++i) all.insert(i);
    EXPECT_EQ(seen, all);
    if (params.boxes_flow && n > 0) {
      ASSERT_TRUE(page.groups());
      std::size_t in_groups = 0;
      for (const auto& g : *page.groups()) in_groups += g.collect_textboxes().size();
      EXPECT_EQ(in_groups, static_cast<std::size_t>(expect_index));
    }
  }
}

// Pages whose grouping passes its work budget: the boxes come out in the
// order without boxes_flow and no groups are kept, but the reading index
// still runs 0, 1, 2, ... in that order, as boxes_flow promises (it stayed
// -1 on such pages). Otherwise the page is exactly the page without
// boxes_flow.
TEST(Analyze, OverBudgetGroupingFallsBackToThePlainOrderNumbered) {
  const struct {
    const char* name;
    void (*fill)(LTPage&);
    LAParams params;
  } pages[] = {
      {"4,000 mutually overlapping glyphs, each a box of its own",
       [](LTPage& page) {
         for (int i = 0; i < 4000; ++i) {
           const double d = i;
           page.add(make_char("x", {d, (i % 7) * 0.1, 1000 + 2 * d, 50.0 + (i % 5)}));
         }
       },
       [] {
         LAParams p;
         p.line_overlap = 1.0;  // every glyph a line of its own
         p.line_margin = 0.01;  // and every line a box of its own
         return p;
       }()},
      {"2,200 glyphs of Helvetica at size 1 jittered inside a 3 by 3 point square, all margins 0: "
       "one set of overlapping boxes past the overlap budget, whose plan would fit the heap budget",
       [](LTPage& page) {
         std::mt19937_64 rng(1);
         std::uniform_int_distribution<int> jitter(0, 3000);
         for (int i = 0; i < 2200; ++i) {
           const double x = (100000 + jitter(rng)) / 1000.0, y = (100000 + jitter(rng)) / 1000.0;
           page.add(make_char("a", {x, y, x + 0.556, y + 1}));
         }
       },
       [] {
         LAParams p;
         p.line_overlap = p.char_margin = p.line_margin = p.word_margin = 0;
         return p;
       }()},
      {"4,000 one-point glyphs jittered inside a 3 by 3 point square, all margins 0",
       [](LTPage& page) {
         std::mt19937_64 rng(7);
         std::uniform_real_distribution<double> jitter(0, 2);
         for (int i = 0; i < 4000; ++i) {
           const double x = 100 + jitter(rng), y = 100 + jitter(rng);
           page.add(make_char("a", {x, y, x + 1, y + 1}));
         }
       },
       [] {
         LAParams p;
         p.line_overlap = p.char_margin = p.line_margin = p.word_margin = 0;
         return p;
       }()},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.name);
    LTPage page(1, {0, 0, 612, 792}, 0);
    c.fill(page);
    LTPage plain = page;
    LAParams no_flow = c.params;
    no_flow.boxes_flow = std::nullopt;
    plain.analyze(no_flow);
    ASSERT_TRUE(c.params.boxes_flow);
    page.analyze(c.params);
    EXPECT_FALSE(page.groups());
    ASSERT_GT(page.items().size(), 1500u);
    std::int32_t expect_index = 0;
    for (std::size_t k = 0; k < page.items().size(); ++k) {
      auto* box = std::get_if<TextBoxType>(&page.items()[k].value);
      if (box == nullptr) break;
      ASSERT_EQ(box->index(), expect_index++) << "box " << k;
      // Apart from its index, the same box as without boxes_flow.
      std::get<TextBoxType>(page.container.items[k].value).set_index(-1);
    }
    EXPECT_GT(expect_index, 1500);
    EXPECT_EQ(page, plain);
  }
}

namespace {

// A glyph "x" whose mcid numbers it in painting order.
void add_numbered(LTPage& page, int& id, Rect bbox) {
  LTChar c = make_char("x", bbox);
  c.mcid = id++;
  page.add(std::move(c));
}

}  // namespace

// Pages whose box building passes its work budget (limits.hpp), which
// counts both the lines its search looks at and the lines its merging
// moves. The analysis still puts every glyph in exactly one line and every
// line in exactly one box, and numbers the boxes 0, 1, 2, ... in reading
// order. Each page ends with two lines that would join into one box; the
// budget runs out before they are searched, so they stand in boxes of their
// own. Run in a child with limits, so that a budget that no longer holds
// fails instead of taking minutes.
TEST(Analyze, PagesPastTheBoxBuildingBudgetKeepTheContracts) {
  const struct {
    const char* name;
    void (*draw)(LTPage&, int&);
    int boxes;
  } pages[] = {
      {"two glyphs drawn by turns 3,000 times each: every glyph a line of its own, aligned with half the "
       "page's lines; the search alone passes the budget",
       [](LTPage& page, int& id) {
         for (int i = 0; i < 3000; ++i) {
           for (const double x : {100.0, 400.0}) add_numbered(page, id, {x, 500, x + 5, 510});
         }
       },
       4},
      // Each copy starts 15 pt left of where the last one ended, too far to
      // go on its line. The search looks at about 1,800^2 = 3.2 M lines,
      // within the budget of 4.2 M; the merging moves as many again.
      {"one line of five glyphs drawn 1,800 times: the budget is passed only when the merging's work counts",
       [](LTPage& page, int& id) {
         for (int i = 0; i < 1800; ++i) {
           for (int k = 0; k < 5; ++k) add_numbered(page, id, {100.0 + 5 * k, 500, 105.0 + 5 * k, 510});
         }
       },
       3},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.name);
    const auto outcome = quarnel::testing::run_in_limited_child([&c] {
      for (const bool flow_on : {true, false}) {
        LTPage page(1, {0, 0, 612, 792}, 0);
        int id = 0;
        c.draw(page, id);
        // The two lines that would join: equal left edges, 2 pt apart.
        for (const double y : {300.0, 288.0}) add_numbered(page, id, {100, y, 105, y + 10});
        page.analyze(flow(flow_on ? std::optional<double>(0.5) : std::nullopt));
        std::vector<int> seen(static_cast<std::size_t>(id), 0);
        std::int32_t index = 0;
        for (const LTItem& item : page.items()) {
          const auto* box = std::get_if<TextBoxType>(&item.value);
          if (box == nullptr) return false;
          if (flow_on && box->index() != index) return false;
          ++index;
          std::visit([&](const auto& b) {
            for (const auto& line : b.lines) {
              for (const auto& e : line.elements) {
                if (const auto* ch = std::get_if<LTChar>(&e)) ++seen[static_cast<std::size_t>(*ch->mcid)];
              }
            }
          }, box->value);
        }
        if (std::count(seen.begin(), seen.end(), 1) != id) return false;
        if (index != c.boxes) return false;
      }
      return true;
    }, {.extra_address_space = std::size_t{1} << 30, .cpu_seconds = 60});
    EXPECT_EQ(outcome, "held");
  }
}
