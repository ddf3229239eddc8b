// Cost of the layout device: placing glyphs of show-text calls (with a real
// font and without one), classifying painted paths, and a whole dense page
// through the page interpreter and the aggregator, with and without the
// layout analysis.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/interp/layout_device_interpreters.hpp"
#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/device/table_collector.hpp"

using namespace quarnel;

namespace {

// 50 characters, which the item counts rely on. It has no parentheses or backslash, so it can
// stand unescaped inside a content stream's string.
constexpr std::string_view kLine = "The quick brown fox jumps over the lazy dog, again";

// Built on the first call and shared afterwards. BM_ShowText fetches it before its timed loop, so
// creating the font is not part of the measured placing.
std::shared_ptr<const PDFCIDFont> helvetica() {
  static const auto font = std::make_shared<const PDFCIDFont>(PDFCIDFont::create(
      PDFDict{{"Type", PDFObject::name("Font")}, {"Subtype", PDFObject::name("Type1")},
              {"BaseFont", PDFObject::name("Helvetica")}}));
  return font;
}

// One page of `calls` show-text operators of 50 glyphs each.
void BM_ShowText(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  const bool with_font = state.range(1) != 0;
  PageArena arena;
  PDFTextState ts;
  if (with_font) ts.font = helvetica();
  ts.fontname = "F1";
  ts.fontsize = 10;
  PDFGraphicState gs;
  // The number comes before the string and, by the rule for text arrays, is subtracted in
  // thousandths of the font size: -120 at size 10 moves the start 1.2 units to the right. The
  // string item views kLine, whose storage lasts for the whole program.
  const PDFTextSeqItem seq[] = {PDFTextSeqItem::num(-120),
                                PDFTextSeqItem::str(ByteView(reinterpret_cast<const std::uint8_t*>(kLine.data()),
                                                             kLine.size()))};
  for (auto _ : state) {
    // The arena outlives the loop and is reset for each page. The aggregator and the page are
    // local to the loop body, so both are destroyed before the next reset.
    arena.reset();
    PDFPageAggregator agg(std::nullopt, 1, arena);
    agg.begin_page(1, Rect{0, 0, 612, 792}, kMatrixIdentity);
    for (int i = 0; i < calls; ++i) {
      // Set anew for each call, so every line starts at x 0 whatever the call before left there.
      // The step of 0.3 keeps 2,000 lines on the page: the last is at 700 - 1999 * 0.3 = 100.3.
      ts.linematrix = {0.0, 700.0 - i * 0.3};
      agg.render_string(ts, seq, gs.ncs, gs);
    }
    auto page = agg.analyzer().end_page_arena();
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * calls * static_cast<std::int64_t>(kLine.size()));
}
// The first argument is the number of calls, the second whether a font is set; 2,000 calls place
// 100,000 glyphs in an iteration.
BENCHMARK(BM_ShowText)->Args({100, 1})->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond);

// Rectangles, lines and curves of a ruled table: 10,000 painted paths.
void BM_PaintPath(benchmark::State& state) {
  PageArena arena;
  PDFGraphicState gs;
  const std::vector<PathSegment> rect = {PathSegment::move_to(10, 10), PathSegment::line_to(110, 10),
                                         PathSegment::line_to(110, 30), PathSegment::line_to(10, 30),
                                         PathSegment::close_path()};
  const std::vector<PathSegment> line = {PathSegment::move_to(10, 10), PathSegment::line_to(300, 10)};
  const std::vector<PathSegment> curve = {PathSegment::move_to(0, 0), PathSegment::curve_to(1, 2, 3, 4, 5, 6),
                                          PathSegment::curve_to(7, 8, 9, 10, 11, 12), PathSegment::close_path()};
  for (auto _ : state) {
    arena.reset();
    PDFPageAggregator agg(std::nullopt, 1, arena);
    agg.begin_page(1, Rect{0, 0, 612, 792}, kMatrixIdentity);
    for (int i = 0; i < 10000; ++i) {
      // Takes the three shapes in turn: 3,334 rectangles, 3,333 lines and 3,333 curves. All
      // operands are lvalues of one type, so p refers to the chosen vector and no path is copied
      // inside the timed loop.
      const auto& p = i % 3 == 0 ? rect : i % 3 == 1 ? line : curve;
      agg.paint_path(gs, true, false, false, p);
    }
    auto page = agg.analyzer().end_page_arena();
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PaintPath)->Unit(benchmark::kMillisecond);

// A dense page of 5,000 glyphs in 100 lines, run from its content stream
// through the interpreter into the aggregator, materialized (argument 0) or
// materialized and analysed with the default layout parameters (1).
void BM_DensePageThroughInterpreter(benchmark::State& state) {
  const bool analysed = state.range(0) != 0;
  std::string content = "BT /F1 9 Tf 12 TL 40 760 Td ";
  // The ' operator moves down by the leading of 12 before it shows its string, so the first line
  // sits at 748, not 760, and the next at 736.
  for (int i = 0; i < 100; ++i) content += "(" + std::string(kLine) + ") ' ";
  content += "ET";
  PDFDict font_dict{{"Type", PDFObject::name("Font")}, {"Subtype", PDFObject::name("Type1")},
                    {"BaseFont", PDFObject::name("Helvetica")}};
  // The key must match the /F1 that the content stream selects.
  PDFDict fonts{{"F1", PDFObject(font_dict)}};
  PDFDict resources{{"Font", PDFObject(fonts)}};
  PageArena arena;
  for (auto _ : state) {
    arena.reset();
    // Without layout parameters the page is only materialized. The explicit optional gives both
    // branches of the conditional a common type.
    PDFPageAggregator agg(analysed ? std::optional<LAParams>(LAParams{}) : std::nullopt, 1, arena);
    // Made anew in each iteration, so nothing it holds carries over from one page to the next, and
    // setting up the page's font counts in the time.
    PDFResourceManager rsrcmgr(true);
    PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
    agg.begin_page(1, Rect{0, 0, 612, 792}, kMatrixIdentity);
    // The resources go in before execute, since the stream's Tf operator looks up its font there.
    interp.init_resources(resources, nullptr);
    interp.init_state(kMatrixIdentity);
    // execute is given the streams by move, so each iteration needs its own copy; the copy of
    // about 5.5 kB is timed as well.
    std::vector<Bytes> streams;
    streams.emplace_back(content.begin(), content.end());
    interp.execute(std::move(streams));
    // The page has to be ended before its result is taken.
    agg.end_page(1);
    auto page = agg.take_result();
    benchmark::DoNotOptimize(page);
  }
  // Counts glyphs: 100 lines of 50, so 5,000 for each page.
  state.SetItemsProcessed(state.iterations() * 100 * static_cast<std::int64_t>(kLine.size()));
}
BENCHMARK(BM_DensePageThroughInterpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
