// Standard-font metrics and the counts of the generated widths tables.
#include <gtest/gtest.h>

#include "quarnel/font/generated/font_tables.hpp"
#include "quarnel/font/metrics.hpp"

using namespace quarnel;
using font::detail::StandardWidths;

// Every Latin row must have 314 pairs, so the closing sum is 7 * 314 + 190 + 201 = 2589. A table
// that gains or loses a pair fails its own row and the sum.
TEST(StandardWidths, TablesHaveTheirPairCounts) {
  struct Case {
    StandardWidths table;
    std::size_t pairs;
  };
  const Case cases[] = {
      {StandardWidths::Courier, 314},     {StandardWidths::Helvetica, 314},
      {StandardWidths::HelveticaBold, 314}, {StandardWidths::TimesRoman, 314},
      {StandardWidths::TimesBold, 314},   {StandardWidths::TimesItalic, 314},
      {StandardWidths::TimesBoldItalic, 314}, {StandardWidths::Symbol, 190},
      {StandardWidths::ZapfDingbats, 201},
  };
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.table));
    const auto pairs = font::detail::standard_widths(c.table);
    EXPECT_EQ(pairs.size(), c.pairs);
    // Strictly rising codes rule out duplicates as well as disorder. Starting at 1 keeps pairs[i -
    // 1] in bounds.
    for (std::size_t i = 1; i < pairs.size(); ++i) EXPECT_LT(pairs[i - 1].ch, pairs[i].ch);
    total += pairs.size();
  }
  EXPECT_EQ(total, 7u * 314 + 190 + 201);
}

TEST(StandardWidths, LatinTablesShareOneCharacterSet) {
  const auto ref = font::detail::standard_widths(StandardWidths::Helvetica);
  // The cast relies on the values 0 to 6 being the seven Latin tables. Another table placed among
  // them would fail the size check below.
  for (std::size_t t = 0; t < 7; ++t) {
    const auto pairs = font::detail::standard_widths(static_cast<StandardWidths>(t));
    // This must stop the test, because the next loop indexes ref with positions taken from pairs.
    ASSERT_EQ(pairs.size(), ref.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].ch, ref[i].ch);
  }
  // U+0020..U+007E and U+00A1..U+00FF without U+00AD, then the rest up to U+FB02.
  std::size_t low = 0;
  for (const auto& p : ref) {
    if ((p.ch >= 0x20 && p.ch <= 0x7E) || (p.ch >= 0xA1 && p.ch <= 0xFF)) ++low;
    EXPECT_NE(p.ch, 0xADu);
    EXPECT_NE(p.ch, 0xA0u);
    EXPECT_NE(p.ch, 0x20ACu);
  }
  // 0x20 to 0x7E holds 95 codes, and 0xA1 to 0xFF holds 95 less the missing 0xAD, so 94. As codes
  // don't repeat, reaching the sum means none is absent.
  EXPECT_EQ(low, 95u + 94u);
  EXPECT_EQ(ref.back().ch, 0xFB02u);
}

TEST(FontMetrics, TableHasTheStandardFontsAndAliases) {
  const FontMetricsTable& table = font_metrics_table();
  EXPECT_EQ(table.size(), 26u);
  for (const char* name : {"Helvetica", "Arial,Bold", "TimesNewRoman,BoldItalic", "ZapfDingbats", "Symbol",
                           "CourierNew,Italic", "Times-Roman"}) {
    EXPECT_NE(get_font_metrics(name), nullptr) << name;
  }
  // Names match exactly: letter case, a hyphen in place of the comma, a longer style or a subset
  // prefix each give a null result, not a near match.
  for (const char* name : {"helvetica", "Arial-Bold", "Arial,BoldItalicMT", "ABCDEF+Helvetica", ""}) {
    EXPECT_EQ(get_font_metrics(name), nullptr) << name;
  }
}

TEST(FontMetrics, WidthsAscentAndDescent) {
  struct Row {
    const char* font;
    std::uint32_t ch;
    std::uint32_t width;
  };
  const Row rows[] = {
      {"Helvetica", 0x20, 278},     {"Helvetica", 0x27, 191},     {"Helvetica", 0x40, 1015},
      {"Helvetica", 0x41, 667},     {"Helvetica", 0x2019, 222},   {"Helvetica-Bold", 0x27, 238},
      {"Helvetica-Bold", 0x41, 722}, {"Times-Roman", 0x20, 250},  {"Times-Roman", 0x27, 180},
      {"Times-Roman", 0x41, 722},   {"Times-Italic", 0x41, 611},  {"Times-BoldItalic", 0x41, 667},
      {"Symbol", 0x391, 722},       {"Symbol", 0x3B1, 631},       {"Symbol", 0x2212, 549},
      {"Symbol", 0x20AC, 750},      {"ZapfDingbats", 1, 974},     {"ZapfDingbats", 2, 961},
      {"Helvetica", 0xF6C3, 250},   {"Helvetica", 0xFB01, 500},   {"Helvetica", 0x2206, 612},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.font);
    const FontMetrics* m = get_font_metrics(r.font);
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_NE(m, nullptr);
    auto it = m->widths.find(r.ch);
    ASSERT_NE(it, m->widths.end()) << r.ch;
    EXPECT_EQ(it->second, r.width) << r.ch;
  }
  const FontMetrics* tr = get_font_metrics("Times-Roman");
  EXPECT_EQ(tr->widths.count(0xA0), 0u);
  EXPECT_EQ(tr->ascent, 683);
  EXPECT_EQ(tr->descent, -217);
  EXPECT_EQ(get_font_metrics("Helvetica")->descent, -207);
  EXPECT_EQ(get_font_metrics("CourierNew")->ascent, 627);
  const FontMetrics* zapf = get_font_metrics("ZapfDingbats");
  EXPECT_EQ(zapf->ascent, 0);
  EXPECT_EQ(zapf->descent, 0);
  // 0 and 80 are codes without a glyph width here, and they must be absent, not stored with width
  // 0.
  EXPECT_EQ(zapf->widths.count(0), 0u);
  EXPECT_EQ(zapf->widths.count(80), 0u);
  EXPECT_EQ(zapf->widths.size(), 201u);
  EXPECT_EQ(get_font_metrics("Symbol")->widths.size(), 190u);

  // The slanted face and the alias must carry the same widths as Helvetica, compared as whole
  // maps.
  EXPECT_EQ(get_font_metrics("Helvetica-Oblique")->widths, get_font_metrics("Helvetica")->widths);
  EXPECT_EQ(get_font_metrics("Arial")->widths, get_font_metrics("Helvetica")->widths);
  for (const auto& [ch, w] : get_font_metrics("Courier-Bold")->widths) EXPECT_EQ(w, 600u) << ch;
}
