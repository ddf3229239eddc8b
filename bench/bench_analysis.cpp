// Cost of the layout analysis on synthetic pages that bypass the PDF layers:
// characters into lines, lines into boxes, the hierarchical grouping of
// boxes, and a whole analysis of a realistic dense page; the visual order of
// a line that holds many paragraphs.
//
// Layouts: dense two-column text (paragraphs of 45-glyph lines), a grid of
// short words, and glyphs scattered at random over a page whose area grows
// with the glyph count. The grouping is also timed on the pages its work
// budget is set by: mutually overlapping boxes and one-word labels scattered
// over a letter page (a map); those report the heap entries the plan pushed
// and the process's peak resident memory (run one size per process, with
// --benchmark_filter, to read a size's own peak). The hostile page of the
// whole analysis, glyphs jittered inside a few points with all margins 0,
// has its own table: bench_jittered_page.py.
//
// Figures measured on a RelWithDebInfo build, CPU time of one core, on a
// shared machine at load 25 on 8 cores, where the same runs take about 2.5
// times as long as on an idle one: the grouping's plans that set its work
// budget (limits::kMaxGroupingHeapEntries, whose comment gives the heap
// entries each needs), in one analysis and, where a second time follows,
// through extract_pages of a one-page PDF of the same page:
// - mutually overlapping boxes: 720 boxes 0.17 s, 18 MiB; 2,500 boxes
//   2.7 s, 190 MiB; 2,560 boxes 3.0 s, 200 MiB, the most a kept plan costs.
//   3,000 overlapping boxes given up before the plan: 0.15 s of one
//   analysis and of extract_pages, 8 MiB (5.1 s and 6.5 s, 256 MiB, while
//   they ran to the budget);
// - 2,560 glyphs jittered inside a 3 x 3 pt square with all margins 0, run
//   to the budget: given up after 5.9 s of one analysis, 4.6 s through
//   extract_pages, 224 MiB;
// - one-word labels scattered over a map: 5,000 labels on an A1 page,
//   planned whole: 5.4 s of one analysis, 3.8 s through extract_pages;
//   3,000 label boxes over twice a letter page's size: 5.8 s, 197 MiB;
//   5,000 label boxes crowded onto one letter page, given up before the
//   plan: 0.01 s (9.7 s and 226 MiB while they ran to the budget);
// - 20,000 boxes scattered at random, run to the budget: 12.5 s, 153 MiB;
//   20,000 overlapping boxes given up in 0.04 s.
// The peaks measured at the budget are 150 to 256 MiB.
//
// Figures measured with the build type and the machine's state not
// recorded: 720 mutually overlapping boxes, which the overlap budget
// (limits::kMaxGroupingOverlapEntries) lets through, plan in 0.13 s; a
// unit of the box building's work (limits::kMaxBoxGroupingWork: a line
// looked at or moved) costs 10 to 20 ns.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/layout/analysis/grouping.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/bidi.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/lt_rect.hpp"

using namespace quarnel;
using namespace quarnel::analysis;

namespace {

enum Layout { kTwoColumn, kWordGrid, kScattered };

LTChar glyph(char c, double x, double y, double w, double h) {
  static const SharedText font("ABCDEF+TimesNewRomanPSMT");
  static const SharedText cs("DeviceGray");
  static const ColorComponents black{0.0};
  LTChar ch = LTChar::builder({.bbox = {x, y, x + w, y + h}, .text = std::string_view(&c, 1), .fontname = font, .size = h})
                  .non_stroking_color(black)
                  .stroking_color(black)
                  .build();
  ch.set_ncs(cs);
  ch.set_scs(cs);
  return ch;
}

std::vector<LTChar> page_glyphs(Layout layout, int n, std::uint64_t seed = 1) {
  std::vector<LTChar> out;
  out.reserve(static_cast<std::size_t>(n));
  std::mt19937_64 rng(seed);
  const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  switch (layout) {
    case kTwoColumn: {
      // Lines of 45 glyphs, 5 wide and 10 high, 12 apart; a paragraph gap
      // every 8 lines; columns 270 apart; 60 lines a column, then the next
      // page's worth continues below.
      int i = 0;
      for (int block = 0; i < n; ++block) {
        for (int col = 0; col < 2 && i < n; ++col) {
          const double x0 = 50 + col * 270;
          double y = 760 - block * 800.0;
          for (int line = 0; line < 60 && i < n; ++line) {
            if (line % 8 == 0 && line > 0) y -= 6;
            for (int k = 0; k < 45 && i < n; ++k, ++i) {
              out.push_back(glyph(words[static_cast<std::size_t>(i) % words.size()], x0 + k * 5.0, y, 5, 10));
            }
            y -= 12;
          }
        }
      }
      break;
    }
    case kWordGrid: {
      // Four-glyph words in cells of 60 by 20.
      const int cols = 10;
      for (int i = 0; i < n; ++i) {
        const int word = i / 4, k = i % 4;
        const double x = (word % cols) * 60.0 + k * 5.0, y = 780 - (word / cols) * 20.0;
        out.push_back(glyph(static_cast<char>('a' + word % 26), x, y, 5, 10));
      }
      break;
    }
    case kScattered: {
      // About 400 square points a glyph.
      const double side = std::sqrt(400.0 * n);
      std::uniform_real_distribution<double> pos(0, side);
      for (int i = 0; i < n; ++i) out.push_back(glyph('x', pos(rng), pos(rng), 5, 10));
      break;
    }
  }
  return out;
}

const char* layout_name(Layout l) {
  switch (l) {
    case kTwoColumn: return "two_column";
    case kWordGrid: return "word_grid";
    default: return "scattered";
  }
}

void BM_CharsIntoLines(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  auto glyphs = page_glyphs(layout, static_cast<int>(state.range(1)));
  const LAParams params;
  for (auto _ : state) {
    state.PauseTiming();
    LayoutArena arena;
    for (LTChar& g : glyphs) arena.lend_char(g);
    state.ResumeTiming();
    benchmark::DoNotOptimize(group_objects_arena(params, arena));
  }
  state.SetLabel(layout_name(layout));
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_LinesIntoBoxes(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  const LAParams params;
  LayoutArena arena;
  for (LTChar& g : page_glyphs(layout, static_cast<int>(state.range(1)))) arena.push_char(std::move(g));
  std::vector<LineId> lines;
  for (const LineId id : group_objects_arena(params, arena)) {
    if (!arena.line_is_empty(id)) lines.push_back(id);
  }
  for (auto _ : state) {
    arena.boxes.clear();
    benchmark::DoNotOptimize(group_textlines_arena(params, arena, lines));
  }
  state.SetLabel(std::string(layout_name(layout)) + " lines=" + std::to_string(lines.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

void layouts_by_size(benchmark::internal::Benchmark* b) {
  for (int layout : {kTwoColumn, kWordGrid, kScattered}) {
    for (int n : {1000, 10000, 100000}) b->Args({layout, n});
  }
}
BENCHMARK(BM_CharsIntoLines)->Apply(layouts_by_size)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesIntoBoxes)->Apply(layouts_by_size)->Unit(benchmark::kMillisecond);

// Lines placed directly: 5 to 60 wide, 10 high, scattered at about 2,000
// square points a line, so some chain into boxes and most stand alone.
void BM_ScatteredLinesIntoBoxes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(9);
  const double side = std::sqrt(2000.0 * static_cast<double>(n));
  std::uniform_real_distribution<double> pos(0, side), len(5, 60);
  LayoutArena arena;
  std::vector<LineId> lines;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng);
    auto line = ArenaTextLine::horizontal(0.1);
    line.component = LTComponent::from_bbox({x, y, x + len(rng), y + 10});
    lines.push_back(arena.push_line(std::move(line)));
  }
  const LAParams params;
  std::size_t boxes = 0;
  for (auto _ : state) {
    arena.boxes.clear();
    boxes = group_textlines_arena(params, arena, lines).size();
  }
  state.SetLabel("boxes=" + std::to_string(boxes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScatteredLinesIntoBoxes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The boxes of a layout, as the grouping receives them.
std::vector<Rect> layout_boxes(Layout layout, std::size_t n) {
  std::vector<Rect> out;
  std::mt19937_64 rng(4);
  switch (layout) {
    case kTwoColumn: {
      // Paragraphs of 8 lines (225 by 94) in two columns, 6 gap between.
      for (std::size_t i = 0; i < n; ++i) {
        const double col = static_cast<double>(i % 2), row = static_cast<double>(i / 2);
        const double x = 50 + col * 270, y = 760 - row * 100;
        out.push_back({x, y - 94, x + 225, y});
      }
      break;
    }
    case kWordGrid: {
      const std::size_t cols = 10;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i % cols) * 60, y = 780 - static_cast<double>(i / cols) * 20;
        out.push_back({x, y, x + 20, y + 10});
      }
      break;
    }
    case kScattered: {
      const double side = std::sqrt(2000.0 * static_cast<double>(n));
      std::uniform_real_distribution<double> pos(0, side), len(5, 60);
      for (std::size_t i = 0; i < n; ++i) {
        const double x = pos(rng), y = pos(rng);
        out.push_back({x, y, x + len(rng), y + 10});
      }
      break;
    }
  }
  return out;
}

void layouts_by_box_count(benchmark::internal::Benchmark* b) {
  for (int layout : {kTwoColumn, kWordGrid, kScattered}) {
    for (int n : {100, 1000, 10000, 20000, 50000}) b->Args({layout, n});
  }
}
// The heap entries of the last plan and the peak resident memory of the
// process so far.
void report_plan(benchmark::State& state, bool ok, std::size_t entries, const std::string& what) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetLabel(what + (ok ? "grouped" : "over budget"));
}

// With both budgets, as the analysis plans a page; without the overlap
// budget, what the plan of a large set of overlapping boxes costs up to the
// heap budget.
void run_plan(benchmark::State& state, const std::vector<Rect>& boxes, const std::string& what = "",
              bool overlap_budget = true) {
  bool ok = true;
  std::size_t entries = 0;
  const std::size_t overlap = overlap_budget ? grouping_overlap_budget() : ~std::size_t{0};
  for (auto _ : state) {
    auto plan = plan_textbox_merges(boxes, grouping_work_budget(), &entries, overlap);
    ok = plan.has_value();
    benchmark::DoNotOptimize(plan);
  }
  report_plan(state, ok, entries, what);
}

void BM_GroupBoxes(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  run_plan(state, layout_boxes(layout, static_cast<std::size_t>(state.range(1))),
           std::string(layout_name(layout)) + ": ");
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_GroupBoxes)->Apply(layouts_by_box_count)->Unit(benchmark::kMillisecond);

// Hostile: n boxes all overlapping each other, so that almost every
// candidate is put back. Argument 1: 1 as the analysis plans them (given up
// before any work from 1,010 boxes, by the overlap budget), 0 with the heap
// budget alone (the plan passes it from about 2,570 boxes, and from 2,853
// the boxes alone show it).
void BM_GroupOverlappingBoxes(benchmark::State& state) {
  std::vector<Rect> boxes;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const double d = static_cast<double>(i) * 0.01;
    boxes.push_back({d, d, 100 + d, 100 + d});
  }
  run_plan(state, boxes, "", state.range(1) != 0);
}
BENCHMARK(BM_GroupOverlappingBoxes)
    ->ArgsProduct({{100, 800, 1800, 2500, 2560, 3000, 20000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// A map: n one-word labels (10 to 60 wide, 6 to 10 high) scattered over a
// page of k/100 times a letter page's width and height, overlapping more and
// more as n grows.
void BM_GroupMapLabels(benchmark::State& state) {
  std::vector<Rect> boxes;
  std::mt19937_64 rng(5);
  const double scale = static_cast<double>(state.range(1)) / 100.0;
  std::uniform_real_distribution<double> x(0, 612 * scale), y(0, 792 * scale), w(10, 60), h(6, 10);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const double x0 = x(rng), y0 = y(rng);
    boxes.push_back({x0, y0, x0 + w(rng), y0 + h(rng)});
  }
  run_plan(state, boxes);
}
BENCHMARK(BM_GroupMapLabels)->Args({1000,100})->Args({1800,100})->Args({5000,100})->Args({3000,200})->Args({5000,400})->Unit(benchmark::kMillisecond);

// n boxes one point wide and four high jittered inside a 3 by 3 point
// square (glyphs with all margins 0): every candidate is put back, but not
// every box overlaps every other. Argument 1 as for the overlapping boxes:
// as the analysis plans them, 2,540 and more are given up at once; with the
// heap budget alone the boxes do not show the plan's cost until the set of
// them that overlap is large enough (2,540 and 2,560 such boxes pass the
// budget only as the plan reaches it; 4,000 are given up at once).
void BM_GroupJitteredBoxes(benchmark::State& state) {
  std::vector<Rect> boxes;
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> jitter(0, 3);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const double x = 100 + jitter(rng), y = 100 + jitter(rng);
    boxes.push_back({x, y, x + 1, y + 4});
  }
  run_plan(state, boxes, "", state.range(1) != 0);
}
BENCHMARK(BM_GroupJitteredBoxes)->ArgsProduct({{1000, 2540, 2560, 4000}, {1, 0}})->Unit(benchmark::kMillisecond);

// A realistic dense page: 5,000 glyphs of two-column text with a few rules,
// analysed whole (lines, boxes, grouping, reading order, item list).
void BM_AnalyzeDensePage(benchmark::State& state) {
  LTPage source(1, {0, 0, 612, 792}, 0);
  for (auto& g : page_glyphs(kTwoColumn, static_cast<int>(state.range(0)))) source.add(std::move(g));
  for (int i = 0; i < 4; ++i) source.add(LTRect(LTRectArgs{.bbox = {50, 40.0 + i, 560, 41.0 + i}, .paint = {.linewidth = 1, .stroke = true}}));
  const LAParams params;
  for (auto _ : state) {
    state.PauseTiming();
    LTPage page = source;
    state.ResumeTiming();
    page.analyze(params);
    benchmark::DoNotOptimize(page.items().size());
    state.PauseTiming();
    { LTPage drop = std::move(page); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyzeDensePage)->Arg(5000)->Unit(benchmark::kMillisecond);

// The hostile page of the layout analysis: n one-character glyphs at random
// positions inside a 3 by 3 point square, analysed whole with every margin 0
// and line_overlap 0. The glyphs are those of a content stream that shows
// Helvetica "a" at size 1 (0.556 by 1) at positions written to three
// decimals, so some share an edge and the box building joins them: 3,000
// glyphs make about 2,300 boxes, too few for the grouping to see beforehand
// that its plan will not fit. Argument 1: 0 with boxes_flow 0.5, 1 with
// boxes_flow None, 2 with boxes_flow 0.5 and detect_vertical.
// bench_jittered_page.py runs it one size at a time and prints the table.
void BM_AnalyzeJitteredPage(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::int64_t mode = state.range(1);
  LTPage source(1, {0, 0, 612, 792}, 0);
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int> jitter(0, 3000);
  for (int i = 0; i < n; ++i) {
    const double x = (100000 + jitter(rng)) / 1000.0, y = (100000 + jitter(rng)) / 1000.0;
    source.add(glyph('a', x, y, 0.556, 1));
  }
  LAParamsArgs args{.line_overlap = 0, .char_margin = 0, .line_margin = 0, .word_margin = 0};
  if (mode == 1) args.boxes_flow.reset();
  args.detect_vertical = mode == 2;
  const LAParams params = LAParams::create(args).value();
  std::size_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LTPage page = source;
    state.ResumeTiming();
    page.analyze(params);
    items = page.items().size();
    state.PauseTiming();
    { LTPage drop = std::move(page); }
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetLabel(mode == 0 ? "boxes_flow=0.5" : mode == 1 ? "boxes_flow=None" : "boxes_flow=0.5 detect_vertical");
}
BENCHMARK(BM_AnalyzeJitteredPage)
    ->ArgsProduct({{1000, 3000, 10000, 20000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One line of 80,000 short mixed-direction paragraphs (Hebrew letters,
// digits, a bracketed Latin word), each ended by U+2029 (argument 1), against
// the same text as one paragraph, its separators replaced by U+2028, a line
// separator of the same length in UTF-8 that ends no paragraph (argument 0).
void BM_ReorderParagraphsOfOneLine(benchmark::State& state) {
  const bool separate = state.range(0) != 0;
  const std::string paragraph = "\u05d0\u05d1 12 (ab) ";
  const std::string separator = separate ? "\u2029" : "\u2028";
  std::string line;
  for (int i = 0; i < 80000; ++i) line += paragraph + separator;
  for (auto _ : state) {
    const std::string visual = layout::reorder_text_for_output(std::string_view(line));
    benchmark::DoNotOptimize(visual.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ReorderParagraphsOfOneLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
