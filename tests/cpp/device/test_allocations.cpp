// Counts heap allocations to show that placing a glyph allocates nothing in
// the common case: what grows with the page is the page's item list (whose
// doublings are logarithmic in the glyph count) and the arena's tables of
// distinct texts and colours. The global operator new of this test program
// is replaced; it counts only while a test enables it, so the other tests
// of the program are unaffected.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "support/counting_allocator.hpp"
#include "device_test_support.hpp"
#include "quarnel/device/page_aggregator.hpp"


namespace quarnel {
namespace {

using quarnel::testing::AllocationCounter;

constexpr int kCalls = 2000;
constexpr std::string_view kLine = "The quick brown fox jumps over the lazy dog, again";

std::size_t allocations_for_page(PDFTextState& ts, PDFGraphicState& gs) {
  PageArena arena;
  PDFPageAggregator agg(std::nullopt, 1, arena);
  agg.begin_page(1, Rect{0, 0, 612, 792}, kMatrixIdentity);
  const PDFTextSeqItem seq[] = {PDFTextSeqItem::num(-120), testing::str_item(kLine)};
  // One call first, so that the scratch lists exist.
  agg.render_string(ts, seq, gs.ncs, gs);
  std::size_t n;
  {
    AllocationCounter counter;
    for (int i = 0; i < kCalls; ++i) {
      ts.linematrix = {0.0, 700.0 - i * 0.3};
      agg.render_string(ts, seq, gs.ncs, gs);
    }
    n = counter.count();
  }
  auto page = agg.analyzer().end_page_arena();
  EXPECT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ((*page)->items.size(), static_cast<std::size_t>(kCalls + 1) * kLine.size());
  return n;
}

TEST(Allocations, GlyphsOfARealFontAllocateNothingEach) {
  PDFTextState ts;
  ts.font = std::make_shared<const PDFCIDFont>(PDFCIDFont::create(
      PDFDict{{"Type", PDFObject::name("Font")}, {"Subtype", PDFObject::name("Type1")},
              {"BaseFont", PDFObject::name("Helvetica")}}));
  ts.fontsize = 10;
  ts.charspace = 0.5;
  ts.wordspace = 1;
  PDFGraphicState gs;
  gs.ncolor = Color::rgb(0.2, 0.4, 0.6);
  gs.ncs = PDFColorSpace("DeviceRGB", 3);
  const std::size_t n = allocations_for_page(ts, gs);
  // 100,000 glyphs; the item list grows in the bump region.
  EXPECT_LT(n, 32u) << n;
}

TEST(Allocations, FontlessGlyphsAllocateNothingEach) {
  PDFTextState ts;
  ts.fontsize = 10;
  ts.fontname = "F1";
  PDFGraphicState gs;
  const std::size_t n = allocations_for_page(ts, gs);
  EXPECT_LT(n, 32u) << n;
}

}  // namespace
}  // namespace quarnel
