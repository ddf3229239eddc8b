/*
 * Checks the starting values of the graphics and text states, what copying and resetting them
 * keeps, and how colours and colour spaces report their components. The copy tests change the copy
 * in its nested parts and then read the original, since a shallow copy would pass a plain
 * comparison.
 */
#include <gtest/gtest.h>

#include "quarnel/model/state.hpp"

using namespace quarnel;

TEST(GraphicState, Defaults) {
  PDFGraphicState gs;
  EXPECT_EQ(gs.linewidth, 0.0);
  EXPECT_FALSE(gs.linecap || gs.linejoin || gs.miterlimit || gs.dash || gs.intent || gs.flatness);
  EXPECT_EQ(gs.scolor, Color::gray(0));
  EXPECT_EQ(gs.ncolor, Color::gray(0));
  EXPECT_EQ(gs.scs.name, "DeviceGray");
  EXPECT_EQ(gs.ncs.ncomponents, 1u);
}

TEST(GraphicState, CopyIsIndependent) {
  PDFGraphicState gs;
  gs.dash = std::make_pair(std::vector<double>{3, 1}, 0.0);
  gs.ncolor = model::PatternUncolored(Color::rgb(0.1, 0.2, 0.3), "P0");
  PDFGraphicState c = gs.copy();
  c.dash->first.push_back(5);
  // The base colour is held through a pointer, so copying the pointer alone would let this write
  // reach gs, whose components must stay 0.1, 0.2, 0.3.
  std::get<model::PatternUncolored>(c.ncolor.value).base->value = model::Gray{1};
  EXPECT_EQ(gs.dash->first.size(), 2u);
  EXPECT_EQ(gs.ncolor.to_vec(), (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(TextState, DefaultsResetAndSharedFont) {
  PDFTextState ts;
  EXPECT_EQ(ts.scaling, 100.0);
  EXPECT_EQ(ts.matrix, kMatrixIdentity);
  EXPECT_EQ(ts.linematrix, (std::array<double, 2>{0, 0}));
  EXPECT_EQ(ts.font, nullptr);
  ts.matrix = {2, 0, 0, 2, 5, 5};
  ts.linematrix = {1, 1};
  ts.fontsize = 12;
  ts.reset();
  EXPECT_EQ(ts.matrix, kMatrixIdentity);
  EXPECT_EQ(ts.linematrix, (std::array<double, 2>{0, 0}));
  // Reset restores the two matrices only; the font size set before it stays.
  EXPECT_EQ(ts.fontsize, 12.0);
  // This pointer serves as an address to compare and is not dereferenced. The empty deleter is
  // required, because ts lives on the stack.
  auto font = std::shared_ptr<const PDFCIDFont>(reinterpret_cast<const PDFCIDFont*>(&ts), [](const PDFCIDFont*) {});
  ts.font = font;
  PDFTextState c = ts.copy();
  EXPECT_EQ(c.font.get(), ts.font.get());
}

TEST(Color, Components) {
  struct Case {
    const char* label;
    Color color;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"gray", Color::gray(0.5), {0.5}},
      {"rgb", Color::rgb(1, 0, 0), {1, 0, 0}},
      {"cmyk", Color::cmyk(0, 0, 0, 1), {0, 0, 0, 1}},
      {"coloured pattern", model::PatternColored{"P"}, {}},
      {"uncoloured over uncoloured over rgb",
       model::PatternUncolored(model::PatternUncolored(Color::rgb(0.1, 0.2, 0.3), "A"), "B"),
       {0.1, 0.2, 0.3}},
      {"uncoloured over coloured", model::PatternUncolored(model::PatternColored{"A"}, "B"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An uncoloured pattern takes its components from its base, through as many patterns as are
    // nested. A chain that ends in a coloured pattern has no components and gives an empty list.
    EXPECT_EQ(c.color.to_vec(), c.expected);
  }
}

TEST(ColorSpace, PredefinedTable) {
  const std::pair<const char*, std::size_t> known[] = {
      {"DeviceGray", 1}, {"CalRGB", 3}, {"CalGray", 1}, {"Lab", 3},    {"DeviceRGB", 3},
      {"DeviceCMYK", 4}, {"Separation", 1}, {"Indexed", 1}, {"Pattern", 1}};
  for (auto [name, n] : known) {
    SCOPED_TRACE(name);
    const PDFColorSpace* cs = predefined_colorspace(name);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->name, name);
    EXPECT_EQ(cs->ncomponents, n);
  }
  // Names match exactly, including case, and a name outside the table gives null.
  EXPECT_EQ(predefined_colorspace("devicergb"), nullptr);
  EXPECT_EQ(predefined_colorspace("ICCBased"), nullptr);
}
