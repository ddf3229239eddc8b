// Cost of word and table extraction: the whole table search of a page with a
// ruled 50 x 20 table (interpretation included, one core), the table finder
// on ruled n x n grids, and words at growing character counts.
//
// Figures measured with the build type and the machine's state not
// recorded: the hostile pages that the table search's work budget
// (limits::kMaxTableWorkPerPage) stops, which the table tests build and
// this bench does not time (5,000 x 5,000 rulings, a comb of cells, a cell
// 10^9 pt wide), end within about a second at a peak of a few hundred MiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/cpp/support/pdf_builder.hpp"
#include "quarnel/arena/page_arena.hpp"
#include "quarnel/interp/layout_device_interpreters.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/table_probe.hpp"
#include "quarnel/interp/resource_manager.hpp"
#include "quarnel/layout/table/collector.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "quarnel/layout/table/words.hpp"

using namespace quarnel;
using namespace quarnel::table;

namespace {

PageGeometry letter() {
  PageGeometry g;
  g.page_bbox = {0, 0, 612, 792};
  g.mediabox = {0, 0, 612, 792};
  return g;
}

// 50 rows x 20 columns of 28 x 14 pt cells, each with a short number.
std::shared_ptr<PDFDocument> ruled_table_document() {
  std::string c = "0.5 w\n";
  const double x0 = 20, top = 770, w = 28, h = 14;
  for (int r = 0; r <= 50; ++r) c += fmt::format("{} {} m {} {} l\n", x0, top - r * h, x0 + 20 * w, top - r * h);
  for (int k = 0; k <= 20; ++k) c += fmt::format("{} {} m {} {} l\n", x0 + k * w, top, x0 + k * w, top - 50 * h);
  c += "S\nBT /F1 7 Tf\n";
  for (int r = 0; r < 50; ++r)
    for (int k = 0; k < 20; ++k)
      c += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", x0 + k * w + 2, top - (r + 1) * h + 4, r * 20 + k);
  c += "ET\n";
  quarnel::testing::PdfBuilder b;
  const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const auto content = b.add_stream("", c, true);
  b.add_page("[0 0 612 792]", content, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  return *PDFDocument::from_bytes(as_bytes(b.build()));
}

void BM_RuledTablePage(benchmark::State& state) {
  const auto doc = ruled_table_document();
  const auto page = *doc->get_page_cached(0);
  PageArena arena;
  std::size_t cells = 0;
  for (auto _ : state) {
    arena.reset();
    auto has = engine::page_has_edges(*page, *doc, true);
    benchmark::DoNotOptimize(has);
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
    PDFTableCollector device(LAParams{}, 1, arena);
    PDFPageInterpreter<PDFTableCollector> interp(rsrcmgr, device);
    (void)interp.process_page(*page, doc.get());
    auto collected = device.take_result();
    auto objs = collect_table_objects_from_arena(*collected, letter());
    auto tables = extract_tables_from_objects(std::move(objs.chars), std::move(objs.edges), letter(), {}, arena);
    cells = tables && !tables->empty() ? (*tables)[0].size() * (*tables)[0][0].size() : 0;
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_RuledTablePage)->Unit(benchmark::kMillisecond);

void BM_GridTables(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<EdgeObj> edges;
  const double step = 600.0 / n;
  for (int i = 0; i <= n; ++i) {
    const double p = i * step;
    edges.push_back(EdgeObj{p, p, 0, 600, 0, 600, Orientation::kVertical, kEdgeLine});
    edges.push_back(EdgeObj{0, 600, p, p, 600, 0, Orientation::kHorizontal, kEdgeLine});
  }
  TableSettings s;
  s.snap_x_tolerance = s.snap_y_tolerance = s.join_x_tolerance = s.join_y_tolerance = 0.1;
  s.intersection_x_tolerance = s.intersection_y_tolerance = 0.1;
  s.edge_min_length = s.edge_min_length_prefilter = 0.1;
  PageArena arena;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto tables = extract_tables_from_objects({}, edges, letter(), s, arena);
    if (!tables) state.SkipWithError(tables.error().message().c_str());
    rows = tables && !tables->empty() ? (*tables)[0].size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_GridTables)->Arg(10)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Words(benchmark::State& state) {
  PageArena arena;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<CharObj> chars;
  chars.reserve(n);
  const std::string text = "lorem ipsum dolor sit amet consectetur adipiscing elit ";
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t line = i / 100, col = i % 100;
    CharObj c{arena.intern(std::string_view(&text[i % text.size()], 1))};
    c.x0 = 10 + static_cast<double>(col) * 5.0, c.x1 = c.x0 + 5;
    c.top = static_cast<double>(line) * 12.0, c.bottom = c.top + 10;
    c.width = 5, c.height = 10, c.size = 10, c.doctop = c.top;
    chars.push_back(c);
  }
  for (auto _ : state) benchmark::DoNotOptimize(extract_words(chars, {}, arena));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Words)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
