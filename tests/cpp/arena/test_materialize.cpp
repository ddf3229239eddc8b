#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "support/small_stack.hpp"
#include "quarnel/arena/materialize.hpp"
#include "quarnel/arena/page_arena.hpp"

using namespace quarnel;
using quarnel::testing::run_with_small_stack;

namespace {

struct Fixture {
  PageArena arena;
  ArenaContext ctx = arena.context();

  ArenaItemList list() { return ArenaItemList(ctx.bump()); }
  ArenaChar glyph(std::string_view text, OptStringKey tag = std::nullopt) {
    return ArenaChar{.bbox = {1, 2, 3, 4},
                     .text = ctx.intern(text),
                     .fontname = ctx.intern("ABCDEF+Times-Roman"),
                     .size = 12,
                     .upright = false,
                     .adv = 0.5,
                     .matrix = {1, 0, 0, 1, 1, 2},
                     .mcid = 4,
                     .tag = tag,
                     .ncs_name = ctx.intern("Pattern"),
                     .scs_name = ctx.intern("DeviceGray"),
                     .ncolor = ctx.intern_color({}),
                     .scolor = ctx.intern_color(std::vector<double>{0.25})};
  }
};

}  // namespace

TEST(Materialize, EmptyPage) {
  Fixture f;
  ArenaPage page{.pageid = 5, .bbox = {0, 0, 792, 612}, .items = f.list()};
  const LTPage lt = std::move(page).materialize(f.ctx);
  EXPECT_EQ(lt.pageid, 5);
  EXPECT_EQ(lt.bbox(), (Rect{0, 0, 792, 612}));
  EXPECT_EQ(lt.rotate, 0.0);
  EXPECT_TRUE(lt.items().empty());
  EXPECT_FALSE(lt.groups());
}

TEST(Materialize, Character) {
  Fixture f;
  const LTChar plain = materialize_char(f.glyph("x"), f.ctx);
  EXPECT_EQ(plain.text, "x");
  EXPECT_EQ(plain.fontname, "ABCDEF+Times-Roman");
  EXPECT_EQ(plain.bbox(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(plain.size, 12);
  EXPECT_FALSE(plain.upright);
  EXPECT_EQ(plain.adv, 0.5);
  EXPECT_EQ(plain.matrix, (Matrix{1, 0, 0, 1, 1, 2}));
  EXPECT_EQ(plain.mcid, 4);
  EXPECT_FALSE(plain.tag);
  EXPECT_EQ(plain.ncs, SharedText("Pattern"));
  EXPECT_EQ(plain.scs, SharedText("DeviceGray"));
  ASSERT_TRUE(plain.non_stroking_color);
  EXPECT_TRUE(plain.non_stroking_color->empty());
  EXPECT_EQ(plain.stroking_color, (ColorComponents{0.25}));

  const LTChar tagged = materialize_char(f.glyph("y", f.ctx.intern("Span")), f.ctx);
  EXPECT_EQ(tagged.tag, SharedText("Span"));

  ArenaChar no_names = f.glyph("z");
  no_names.ncs_name = std::nullopt;
  no_names.scs_name = std::nullopt;
  const LTChar bare = materialize_char(no_names, f.ctx);
  EXPECT_FALSE(bare.ncs);
  EXPECT_FALSE(bare.scs);
}

TEST(Materialize, RepeatedNamesShareStorage) {
  Fixture f;
  ArenaPage page{.pageid = 1, .bbox = {0, 0, 1, 1}, .items = f.list()};
  page.items.emplace_back(f.glyph("a"));
  page.items.emplace_back(f.glyph("b"));
  const LTPage lt = std::move(page).materialize(f.ctx);
  const auto& a = std::get<LTChar>(lt.items()[0].value);
  const auto& b = std::get<LTChar>(lt.items()[1].value);
  EXPECT_EQ(a.fontname.view().data(), b.fontname.view().data());
  EXPECT_EQ(a.text, "a");
  EXPECT_EQ(b.text, "b");
}

TEST(Materialize, PathsKeepTheirRecords) {
  Fixture f;
  const ColorId red = f.ctx.intern_color(std::vector<double>{1, 0, 0});
  const ColorId none = f.ctx.intern_color({});
  const LTRect rect = materialize_rect(ArenaRect{.bbox = {100, 200, 0, 50}, .paint = {.linewidth = 2, .stroke = true, .stroking_color = red, .non_stroking_color = none}, .mcid = 1, .tag = f.ctx.intern("Artifact")},
                                       f.ctx);
  EXPECT_EQ(rect.curve.pts, (LayoutVector<Point>{{100, 200}, {0, 200}, {0, 50}, {100, 50}}));
  EXPECT_EQ(rect.bbox(), (Rect{0, 50, 100, 200}));
  EXPECT_EQ(rect.curve.stroking_color, (ColorComponents{1, 0, 0}));
  EXPECT_EQ(rect.curve.non_stroking_color, ColorComponents{});
  EXPECT_EQ(rect.curve.mcid, 1);
  EXPECT_EQ(rect.curve.tag, SharedText("Artifact"));

  const LTCurve bare = materialize_curve(
      ArenaCurve{.pts = {{0, 0}, {5, 5}}, .paint = {.stroking_color = red, .non_stroking_color = red}}, f.ctx);
  EXPECT_FALSE(bare.original_path);
  EXPECT_FALSE(bare.dashing_style);
  EXPECT_FALSE(bare.tag);

  const OriginalPath path = {{'m', {{0, 0}}}, {'c', {{1, 1}, {2, 2}, {3, 0}}}};
  const DashingStyle dash = {{3, 1}, 0.5};
  const LTCurve full = materialize_curve(ArenaCurve{.pts = {{0, 0}, {3, 0}}, .paint = {.stroking_color = red, .non_stroking_color = red, .original_path = path, .dashing_style = dash}},
                                         f.ctx);
  EXPECT_EQ(full.original_path, path);
  EXPECT_EQ(full.dashing_style, dash);
  EXPECT_EQ(full.bbox(), (Rect{0, 0, 3, 0}));

  const LTLine line = materialize_line(
      ArenaLine{.p0 = {5, 1}, .p1 = {0, 1}, .paint = {.stroking_color = red, .non_stroking_color = none}}, f.ctx);
  EXPECT_EQ(line.p0(), (Point{5, 1}));
  EXPECT_EQ(line.bbox(), (Rect{0, 1, 5, 1}));
}

TEST(Materialize, FiguresAndImages) {
  Fixture f;
  std::pmr::vector<StringKey> spaces(f.ctx.bump());
  spaces.push_back(f.ctx.intern("Indexed"));
  spaces.push_back(f.ctx.intern("DeviceRGB"));
  ArenaFigure image_fig{.name = f.ctx.intern("Im1"), .bbox = {0, 0, 1, 1}, .matrix = {100, 0, 0, 50, 10, 20},
                        .items = f.list()};
  image_fig.items.emplace_back(ArenaImage{.name = f.ctx.intern("Im1"),
                                          .bbox = {10, 20, 110, 70},
                                          .srcsize = {8, std::nullopt},
                                          .imagemask = false,
                                          .bits = 8,
                                          .colorspace = std::move(spaces)});
  ArenaFigure outer{.name = f.ctx.intern("Fm1"), .bbox = {0, 0, 612, 792}, .matrix = {1, 0, 0, 1, 10, 20},
                    .items = f.list()};
  outer.items.emplace_back(f.glyph("a"));
  outer.items.emplace_back(std::move(image_fig));
  outer.items.emplace_back(f.glyph("b"));

  ArenaPage page{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = f.list()};
  page.items.emplace_back(std::move(outer));
  const LTPage lt = std::move(page).materialize(f.ctx);

  ASSERT_EQ(lt.items().size(), 1u);
  const LTFigure* fig = lt.items()[0].figure();
  ASSERT_NE(fig, nullptr);
  EXPECT_EQ(fig->name, "Fm1");
  EXPECT_EQ(fig->bbox(), (Rect{10, 20, 622, 812}));
  ASSERT_EQ(fig->items().size(), 3u);
  EXPECT_EQ(std::get<LTChar>(fig->items()[0].value).text, "a");
  EXPECT_EQ(std::get<LTChar>(fig->items()[2].value).text, "b");
  const LTFigure* inner = fig->items()[1].figure();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->bbox(), (Rect{10, 20, 110, 70}));
  const auto& img = std::get<LTImage>(inner->items()[0].value);
  EXPECT_EQ(img.bbox(), (Rect{10, 20, 110, 70}));
  EXPECT_EQ(img.name, "Im1");
  EXPECT_EQ(img.colorspace, (std::vector<std::string>{"Indexed", "DeviceRGB"}));
  EXPECT_EQ(img.srcsize.first, 8);
  EXPECT_FALSE(img.srcsize.second);
  EXPECT_EQ(img.bits, 8);
}

// Nesting as deep as a file's forms may go: built, materialized and destroyed
// on a small stack, so none of it may recurse per level.
TEST(Materialize, DeepFigureNesting) {
  run_with_small_stack([] {
    constexpr int kDepth = 10000;
    Fixture f;
    const StringKey name = f.ctx.intern("Fm");
    ArenaFigure fig{.name = name, .bbox = {0, 0, 1, 1}, .items = f.list()};
    fig.items.emplace_back(f.glyph("deep"));
    for (int i = 1; i <= kDepth; ++i) {
      ArenaFigure outer{.name = name, .bbox = {0, 0, 1, 1}, .items = f.list()};
      outer.items.emplace_back(std::move(fig));
      fig = std::move(outer);
    }
    {
      // An unmaterialized nesting goes away without recursion too.
      ArenaItemList doomed = f.list();
      ArenaFigure copy_src{.name = name, .bbox = {0, 0, 1, 1}, .items = f.list()};
      ArenaItemList* cur = &copy_src.items;
      for (int i = 0; i < kDepth; ++i) {
        cur->emplace_back(ArenaFigure{.name = name, .bbox = {0, 0, 1, 1}, .items = f.list()});
        cur = &std::get<ArenaFigure>((*cur)[0].value).items;
      }
      doomed.emplace_back(std::move(copy_src));
    }
    ArenaPage page{.pageid = 1, .bbox = {0, 0, 1, 1}, .items = f.list()};
    page.items.emplace_back(std::move(fig));
    const LTPage lt = std::move(page).materialize(f.ctx);
    const LTFigure* cur = lt.items()[0].figure();
    int depth = 0;
    while (cur->items()[0].figure() != nullptr) {
      cur = cur->items()[0].figure();
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(std::get<LTChar>(cur->items()[0].value).text, "deep");
  });
}

namespace {

// A page of rows of glyphs (words, gaps, blank glyphs, a few vertical runs),
// shapes between them and a figure with glyphs of its own, all from `seed`.
ArenaPage random_page(Fixture& f, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto uni = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  ArenaPage page{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = f.list()};
  const char* texts[] = {"a", "b", "c", " ", "\u00a0", "fi", "1"};
  const int rows = 3 + pick(70);
  for (int r = 0; r < rows; ++r) {
    double x = uni(20, 300);
    const double y = uni(20, 760);
    const double h = uni(6, 14);
    const bool vertical = pick(8) == 0;
    const int n = 1 + pick(40);
    for (int i = 0; i < n; ++i) {
      ArenaChar c = f.glyph(texts[pick(7)]);
      const double w = uni(3, 8);
      c.bbox = vertical ? Rect{x, y - (i + 1) * h, x + w, y - i * h} : Rect{x, y, x + w, y + h};
      c.size = h;
      if (!vertical) x += w + (pick(6) == 0 ? uni(4, 30) : 0.0);
      page.items.emplace_back(std::move(c));
      if (pick(30) == 0) {
        page.items.emplace_back(ArenaCurve{.pts = {{x, y}, {x + 5, y + 5}, {x + 9, y}},
                                           .paint = {.stroking_color = f.ctx.intern_color({}),
                                                     .non_stroking_color = f.ctx.intern_color({})}});
      }
    }
    if (pick(4) == 0) {
      page.items.emplace_back(ArenaRect{.bbox = {x, y, x + 40, y + 2},
                                        .paint = {.stroking_color = f.ctx.intern_color({}),
                                                  .non_stroking_color = f.ctx.intern_color({})}});
    }
  }
  ArenaFigure fig{.name = f.ctx.intern("Fm1"), .bbox = {0, 0, 100, 100}, .matrix = {1, 0, 0, 1, 5, 5}, .items = f.list()};
  fig.items.emplace_back(f.glyph("z"));
  page.items.emplace_back(std::move(fig));
  return page;
}

// The text-group trees as the fused analysis keeps them: boxes without lines.
std::optional<LayoutVector<LTTextGroup>> outlines(std::optional<LayoutVector<LTTextGroup>> groups) {
  if (groups) {
    for (LTTextGroup& g : *groups) g.take_textboxes_leaving_outlines();
  }
  return groups;
}

}  // namespace

// Building the characters straight into their lines gives the page that
// materializing first and analysing afterwards gives: the same items in the
// same order, and the same text-group trees except that their boxes keep
// only their bounds and index.
TEST(Materialize, AnalysedPageEqualsMaterializeThenAnalyse) {
  using Groups = LTLayoutContainer::TextGroups;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    for (const bool flow : {true, false}) {
      for (const Groups mode : {Groups::kKeep, Groups::kDrop}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " flow " << flow << " keep " << (mode == Groups::kKeep));
        LAParams lp;
        lp.detect_vertical = seed % 3 == 0;
        if (!flow) lp.boxes_flow = std::nullopt;
        Fixture f;
        LTPage want = random_page(f, seed).materialize(f.ctx);
        want.analyze(lp, mode);
        Fixture g;
        const LTPage got = materialize_analyzed_page(random_page(g, seed), g.ctx, lp, mode);
        EXPECT_EQ(got.items(), want.items());
        EXPECT_EQ(got.groups().has_value(), flow && mode == Groups::kKeep);
        EXPECT_EQ(got.groups(), outlines(want.container.groups));
        EXPECT_EQ(got.bbox(), want.bbox());
      }
    }
  }
}

TEST(Materialize, AnalysedPageWithoutCharactersKeepsItsItems) {
  Fixture f;
  ArenaPage page{.pageid = 2, .bbox = {0, 0, 10, 10}, .items = f.list()};
  const ColorId none = f.ctx.intern_color({});
  page.items.emplace_back(ArenaRect{.bbox = {1, 1, 2, 2}, .paint = {.stroking_color = none, .non_stroking_color = none}});
  page.items.emplace_back(ArenaCurve{.pts = {{0, 0}, {1, 1}}, .paint = {.stroking_color = none, .non_stroking_color = none}});
  const LTPage lt = materialize_analyzed_page(std::move(page), f.ctx, LAParams(), LTLayoutContainer::TextGroups::kKeep);
  ASSERT_EQ(lt.items().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LTRect>(lt.items()[0].value));
  EXPECT_TRUE(std::holds_alternative<LTCurve>(lt.items()[1].value));
  EXPECT_FALSE(lt.groups());
}
