// Cost of one busy page in the page arena: recording 100,000 glyphs (texts,
// font names, colour-space names, tags and colours interned as the layout
// device does) and materializing them into owned layout objects.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "quarnel/arena/materialize.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/layout/text_line.hpp"
#include "support/layout_chars.hpp"

using namespace quarnel;

namespace {

// Keep this a multiple of 100: BM_LineText builds kGlyphs / 100 full lines but reports kGlyphs
// items, so a remainder would be counted without being built.
constexpr int kGlyphs = 100000;

// Glyph texts as a page of Latin text with some accented letters.
const std::vector<std::string>& glyph_texts() {
  // Holds 26 + 26 + 6 = 58 texts, the last three of them UTF-8 sequences of two, two and three
  // bytes. With 100,000 glyphs, nearly every text interned by record_page is a repeat.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (char c = 'a'; c <= 'z'; ++c) t.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) t.emplace_back(1, c);
    for (const char* s : {" ", ".", ",", "\xC3\xA9", "\xC3\xBC", "\xEF\xAC\x81"}) t.emplace_back(s);
    return t;
  }();
  return texts;
}

void record_page(ArenaContext ctx, ArenaPage& page) {
  const auto& texts = glyph_texts();
  static const std::array<std::string, 4> fonts = {"ABCDEF+TimesNewRomanPSMT", "ABCDEF+TimesNewRomanPS-BoldMT",
                                                   "GHIJKL+Arial-ItalicMT", "MNOPQR+CourierNewPSMT"};
  const std::array<double, 1> black = {0.0};
  const std::array<double, 3> blue = {0.0, 0.0, 0.8};
  // Room for the whole page up front keeps the list from growing, and moving its items, inside the
  // loop.
  page.items.reserve(kGlyphs);
  for (int i = 0; i < kGlyphs; ++i) {
    // Rows of 100 glyphs: i = 12345 is column 45 of row 123, so x = 225 and y = 800 - 86.1 =
    // 713.9. The last row lies at 100.7.
    const double x = (i % 100) * 5.0, y = 800.0 - (i / 100) * 0.7;
    // The font changes every 2000 glyphs, or 20 rows, and the cycle of four starts again at i =
    // 8000.
    const auto& fontname = fonts[static_cast<std::size_t>(i / 2000) % fonts.size()];
    const StringKey text = ctx.intern(texts[static_cast<std::size_t>(i) % texts.size()]);
    const StringKey font = ctx.intern(fontname);
    // Both branches are turned into spans because the two arrays differ in type. Blue falls on
    // columns 0 and 50 of each row, 2,000 glyphs in all.
    const ColorId ncolor = ctx.intern_color(i % 50 == 0 ? std::span<const double>(blue) : std::span<const double>(black));
    const ColorId scolor = ctx.intern_color(black);
    page.items.emplace_back(ArenaChar{.bbox = {x, y, x + 5, y + 10},
                                      .text = text,
                                      .fontname = font,
                                      .size = 10,
                                      .adv = 5,
                                      .matrix = {10, 0, 0, 10, x, y},
                                      .mcid = i / 1000,
                                      .tag = ctx.intern("Span"),
                                      .ncs_name = ctx.intern("DeviceRGB"),
                                      .scs_name = ctx.intern("DeviceGray"),
                                      .ncolor = ncolor,
                                      .scolor = scolor});
  }
}

void BM_RecordPage(benchmark::State& state) {
  PageArena arena;
  for (auto _ : state) {
    // The page lives inside the loop body, so its arena-backed list is gone before the next reset.
    // Moving the page outside the loop would leave that list on memory already reset.
    arena.reset();
    ArenaContext ctx = arena.context();
    ArenaPage page{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = ArenaItemList(ctx.bump())};
    record_page(ctx, page);
    benchmark::DoNotOptimize(page.items.size());
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_RecordPage)->Unit(benchmark::kMillisecond);

void BM_RecordAndMaterializePage(benchmark::State& state) {
  PageArena arena;
  for (auto _ : state) {
    arena.reset();
    ArenaContext ctx = arena.context();
    ArenaPage page{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = ArenaItemList(ctx.bump())};
    record_page(ctx, page);
    // Takes the context that interned the page's strings and colours, since the keys and ids in
    // the items came from it. The page is given up here and not used again. Destroying lt also
    // falls inside the timed iteration.
    LTPage lt = std::move(page).materialize(ctx);
    benchmark::DoNotOptimize(lt.items().size());
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_RecordAndMaterializePage)->Unit(benchmark::kMillisecond);

// Text of lines of 100 glyphs each, the getter converters call per line.
void BM_LineText(benchmark::State& state) {
  std::vector<LTTextLineHorizontal> lines;
  const auto& texts = glyph_texts();
  for (int l = 0; l < kGlyphs / 100; ++l) {
    LTTextLineHorizontal line(0.1);
    for (int i = 0; i < 100; ++i) {
      line.add_element(
          quarnel::testing::make_char(texts[static_cast<std::size_t>(l * 100 + i) % texts.size()], {0, 0, 1, 1}, "F"));
    }
    // Each line thus holds 101 elements, while the reported item count covers just the 100 glyphs.
    line.add_element(LTAnno("\n"));
    lines.push_back(std::move(line));
  }
  for (auto _ : state) {
    std::size_t total = 0;
    // Sums bytes, not characters: an accented letter adds two.
    for (const auto& line : lines) total += line.get_text().size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_LineText)->Unit(benchmark::kMillisecond);

}  // namespace
