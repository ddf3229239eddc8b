// The table object collector on hand-made arena pages, the table finder on
// edge lists, hostile pages within the work budget, and the engine's word
// and table entry points on builder PDFs.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/engine/extract_tables.hpp"
#include "quarnel/engine/table_probe.hpp"
#include "quarnel/layout/table/collector.hpp"
#include "quarnel/layout/table/edges.hpp"
#include "quarnel/layout/table/finder.hpp"
#include "support/pdf_builder.hpp"
#include "table/table_test_support.hpp"

namespace quarnel::table {
namespace {

using namespace testing;
// Fed in below as tolerances and as coordinates. Any ordered comparison with it is false, so code
// that counts on a comparison coming out true to stop or to drop an item meets its worst case
// here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds page items in PDF coordinates, with y growing upwards. The members must stay in this
// order, because each one is initialised from the one before: the context comes from the arena and
// the colour is interned through the context. Item lists are built on the context's allocator and
// texts are interned through it, so the fixture has to outlive the pages made with it.
struct ArenaFixture {
  PageArena arena;
  ArenaContext ctx = arena.context();
  ColorId black = ctx.intern_color(std::vector<double>{0.0});

  ArenaPage page() { return ArenaPage{.pageid = 1, .bbox = {0, 0, 612, 792}, .items = ArenaItemList(ctx.bump())}; }
  ArenaChar glyph(Rect box, std::string_view text = "x") {
    // Text and font name go through the same context as the page, so they can be looked up in the
    // arena that holds the page.
    return ArenaChar{.bbox = box, .text = ctx.intern(text), .fontname = ctx.intern("F"), .size = 12,
                     .ncolor = black, .scolor = black};
  }
  ArenaLine line(Point a, Point b) {
    return ArenaLine{.p0 = a, .p1 = b, .paint = {.stroking_color = black, .non_stroking_color = black}};
  }
  ArenaRect rect(Rect box) { return ArenaRect{.bbox = box, .paint = {.stroking_color = black, .non_stroking_color = black}}; }
};

// Takes the page box apart from the media box. Equal boxes mean an uncropped page and different
// ones a cropped page, which changes what the collector keeps.
PageGeometry geometry(std::array<double, 4> page_box, std::array<double, 4> media, double doctop = 0) {
  PageGeometry g;
  g.page_bbox = page_box;
  g.mediabox = media;
  g.initial_doctop = doctop;
  return g;
}

// Checks the flip from y-up to top-down coordinates. The upper side of the glyph lies at 712 on a
// page 792 high, so top is 792 - 712 = 80 and bottom is 792 - 700 = 92. doctop adds the initial
// offset: 80 + 1000 = 1080.
TEST(Collector, CharacterCoordinates) {
  ArenaFixture f;
  ArenaPage p = f.page();
  p.items.emplace_back(f.glyph({10, 700, 20, 712}));
  auto objs = collect_table_objects_from_arena(p, geometry({0, 0, 612, 792}, {0, 0, 612, 792}, 1000));
  ASSERT_EQ(objs.chars.size(), 1u);
  const CharObj& c = objs.chars[0];
  EXPECT_EQ((std::array{c.x0, c.top, c.x1, c.bottom, c.width, c.height, c.doctop}),
            (std::array{10.0, 80.0, 20.0, 92.0, 10.0, 12.0, 1080.0}));
  // Here the box runs from y 100 to y 892, so the same glyph is 892 - 712 = 180 below the upper
  // side. A flip that used only the height of 792 would still give 80.
  objs = collect_table_objects_from_arena(p, geometry({0, 100, 612, 892}, {0, 100, 612, 892}));
  EXPECT_EQ((std::pair{objs.chars[0].top, objs.chars[0].bottom}), (std::pair{180.0, 192.0}));
}

// Items become edges in page order, and the indices below depend on it: three lines (0 to 2), four
// rectangle sides (3 to 6), two curve segments (7 and 8), the line in the nested figures (9) and
// the last line (10). The curve with a single point has no segment and adds nothing, which makes
// 11.
TEST(Collector, LinesRectanglesCurvesAndFigures) {
  ArenaFixture f;
  ArenaPage p = f.page();
  p.items.emplace_back(f.line({0, 0}, {100, 50}));
  p.items.emplace_back(f.line({0, 10}, {100, 10}));
  p.items.emplace_back(f.line({5, 5}, {5, 5}));
  // The corners are given in reverse order, so that the collector has to sort them. The sides are
  // compared below with those of the box 0, 0, 10, 20.
  p.items.emplace_back(f.rect({10, 20, 0, 0}));
  p.items.emplace_back(ArenaCurve{.pts = {{0, 0}}, .paint = {.stroking_color = f.black, .non_stroking_color = f.black}});
  p.items.emplace_back(
      ArenaCurve{.pts = {{0, 0}, {0, 10}, {10, 10}}, .paint = {.stroking_color = f.black, .non_stroking_color = f.black}});
  ArenaFigure inner{.name = f.ctx.intern("B"), .items = ArenaItemList(f.ctx.bump())};
  inner.items.emplace_back(f.line({1, 1}, {1, 9}));
  ArenaFigure outer{.name = f.ctx.intern("A"), .items = ArenaItemList(f.ctx.bump())};
  outer.items.emplace_back(std::move(inner));
  p.items.emplace_back(std::move(outer));
  p.items.emplace_back(f.line({2, 0}, {2, 9}));
  const auto e = collect_table_objects_from_arena(p, geometry({0, 0, 612, 792}, {0, 0, 612, 792})).edges;
  ASSERT_EQ(e.size(), 11u);
  // A slanted line still gets an orientation: one that isn't horizontal counts as vertical.
  // Segments of curves differ here, since a slanted one has no orientation and is lost when edges
  // are merged.
  EXPECT_EQ(e[0].orientation, Orientation::kVertical);
  EXPECT_EQ((std::pair{e[0].width, e[0].height}), (std::pair{100.0, 50.0}));
  EXPECT_EQ(e[1].orientation, Orientation::kHorizontal);
  EXPECT_EQ(e[1].height, 0.0);
  EXPECT_EQ(e[2].width + e[2].height, 0.0);  // a zero-length line is kept uncropped
  // Comparing keys side by side also fixes the order in which the four sides are emitted, not just
  // their positions.
  const auto normal = rect_to_edges(to_top_left_bbox(0, 0, 10, 20, geometry({0, 0, 612, 792}, {0, 0, 612, 792})));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e[3 + i].key(), normal[i].key());
  EXPECT_EQ(e[7].object_type, kEdgeCurve);
  EXPECT_EQ(e[9].x0, 1.0);  // the nested figure's line, in place
  EXPECT_EQ(e[10].x0, 2.0);
}

// The page box is narrower and shorter than the media box, so items are clipped to it. The flip
// still uses the media height: the line at y 92 lands at 792 - 92 = 700, exactly the crop's lower
// border. It has no area inside the crop but does have length, which is enough to keep it, while a
// point has neither.
TEST(Collector, CroppedPageClipsAndDrops) {
  ArenaFixture f;
  ArenaPage p = f.page();
  p.items.emplace_back(f.line({5, 5}, {5, 5}));        // point: dropped
  p.items.emplace_back(f.line({0, 92}, {100, 92}));    // on the crop's bottom border: kept
  p.items.emplace_back(f.glyph({95, 600, 105, 610}));  // straddles the right border
  p.items.emplace_back(f.glyph({300, 600, 310, 610}));  // outside
  const auto g = geometry({0, 0, 100, 700}, {0, 0, 612, 792});
  const auto objs = collect_table_objects_from_arena(p, g);
  ASSERT_EQ(objs.edges.size(), 1u);
  EXPECT_EQ(objs.edges[0].top, 700.0);
  ASSERT_EQ(objs.chars.size(), 1u);
  // The glyph spans x 95 to 105 and the crop ends at 100, so 5 of its 10 points remain.
  EXPECT_EQ(objs.chars[0].width, 5.0);
}

TableSettings defaults() { return {}; }

// Runs the whole extraction and returns bare tables. An error is recorded as a test failure before
// the empty result is returned, so a caller that expects no tables can't pass because of an error.
std::vector<TableRows> find(const std::vector<CharObj>& chars, const std::vector<EdgeObj>& edges,
                            const TableSettings& s = defaults(), PageGeometry g = page_geometry(),
                            const ArenaLookup* arena = nullptr) {
  // Characters refer to text held in an arena, so tests with characters must pass the arena that
  // interned them. The empty one serves the calls that have edges only.
  static PageArena empty;
  auto r = extract_tables_from_objects(chars, edges, g, s, arena ? *arena : empty);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::vector<TableRows>{};
}

// Four touching rectangles give 16 sides. Shared and aligned sides merge into three verticals at
// 0, 50 and 100 and three horizontals at 0, 20 and 40, hence 6. Cells without characters come back
// as empty strings.
TEST(Finder, RectanglesOfATwoByTwoGrid) {
  std::vector<EdgeObj> edges;
  for (double x : {0.0, 50.0})
    for (double y : {0.0, 20.0})
      for (const auto& e : rect_to_edges({x, y, x + 50, y + 20})) edges.push_back(e);
  const TableFinder finder({}, edges, page_geometry(), {}, PageArena{});
  const auto merged = finder.get_edges();
  EXPECT_EQ(merged.size(), 6u);
  const auto tables = find({}, edges);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], (TableRows{{"", ""}, {"", ""}}));
}

// The explicit strategy uses nothing but the lines in the settings. A bare number is a coordinate,
// and its line runs across the whole page box. Three verticals and two horizontals thus give five
// edges and one row of two cells.
TEST(Finder, StrategiesAndExplicitLines) {
  PageArena a;
  auto explicit_both = [] {
    TableSettings s;
    s.vertical_strategy = s.horizontal_strategy = TableStrategy::kExplicit;
    return s;
  };
  TableSettings coords = explicit_both();
  coords.explicit_vertical_lines = {100.0, 200.0, 300.0};
  coords.explicit_horizontal_lines = {50.0, 80.0};
  const TableFinder f({}, {}, page_geometry(), coords, a);
  const auto coord_edges = f.get_edges();
  ASSERT_EQ(coord_edges.size(), 5u);
  for (const auto& e : coord_edges) {
    if (e.orientation == Orientation::kVertical) EXPECT_EQ((std::pair{e.top, e.bottom}), (std::pair{0.0, 792.0}));
    else EXPECT_EQ((std::pair{e.x0, e.x1}), (std::pair{0.0, 612.0}));
  }
  EXPECT_EQ(find({}, {}, coords), (std::vector<TableRows>{{{"", ""}}}));
  // The page has a complete grid, but with the explicit strategy on both axes and no lines given
  // it is ignored, and the result is empty rather than an error.
  EXPECT_TRUE(find({}, grid_edges({0, 10, 20}, {0, 10}), explicit_both()).empty());

  TableSettings wrong = explicit_both();
  // A horizontal edge in the list of vertical lines is left out without an error. What remains is
  // the vertical at 10 and the two horizontals, three edges in all.
  wrong.explicit_vertical_lines = {hedge(0, 100, 5), 10.0};
  wrong.explicit_horizontal_lines = {0.0, 50.0};
  EXPECT_EQ(TableFinder({}, {}, page_geometry(), wrong, a).get_edges().size(), 3u);

  // The middle vertical comes from a rectangle. The plain lines strategy accepts it and finds two
  // cells; the strict one takes only edges of the line type, so the verticals at 0 and 20 enclose
  // a single cell.
  const std::vector<EdgeObj> mixed{vedge(0, 0, 20), vedge(10, 0, 20, kEdgeRect), vedge(20, 0, 20),
                                   hedge(0, 20, 0), hedge(0, 20, 20)};
  TableSettings strict;
  strict.vertical_strategy = TableStrategy::kLinesStrict;
  const auto lines_tables = find({}, mixed);
  ASSERT_EQ(lines_tables.size(), 1u);
  ASSERT_EQ(lines_tables[0].size(), 1u);
  EXPECT_EQ(lines_tables[0][0].size(), 2u);
  EXPECT_EQ(find({}, mixed, strict).size(), 0u);  // one cell left: no table
}

TEST(Finder, LengthFilters) {
  // A ruling of 0.8 is ignored before merging; pieces joining to 2.5 after.
  std::vector<EdgeObj> edges = grid_edges({0, 10, 20}, {0, 10});
  const auto base = find({}, edges);
  edges.push_back(vedge(30, 0, 0.8));
  // Exactly 1.0 long, so it meets the default prefilter minimum of 1.0 but not the 3.0 that a
  // merged edge needs.
  edges.push_back(hedge(40, 41, 5));
  // Only 0.5 long, below the prefilter minimum. Even joined to the piece before it, it would make
  // an edge of 2.5, still short of 3.0.
  edges.push_back(hedge(42, 42.5 + 0.0, 5));
  TableSettings s;
  const TableFinder finder({}, edges, page_geometry(), s, PageArena{});
  for (const auto& e : finder.get_edges()) EXPECT_LT(e.x0, 30.0);
  EXPECT_EQ(find({}, edges), base);
}

// The grid has cells 50 wide and 20 high. "ab" starts at (2, 2) in the first cell and "cd" at (52,
// 22) in the one diagonally opposite, so text put in the wrong row or column would show.
TEST(Finder, CellTextAndForcedCrop) {
  PageArena a;
  std::vector<CharObj> chars = line_of(a, "ab", 2, 2);
  for (const auto& c : line_of(a, "cd", 52, 22)) chars.push_back(c);
  const auto edges = grid_edges({0, 50, 100}, {0, 20, 40});
  EXPECT_EQ(find(chars, edges, {}, page_geometry(), &a), (std::vector<TableRows>{{{"ab", ""}, {"", "cd"}}}));
  // The table covers 0 to 100 by 0 to 40, wholly outside this crop. With force_crop set, a table
  // must share some area with the page box to be kept.
  PageGeometry crop = geometry({200, 200, 400, 400}, {0, 0, 612, 792});
  crop.force_crop = true;
  EXPECT_TRUE(find(chars, edges, {}, crop, &a).empty());
  crop.page_bbox = {100, 0, 300, 300};  // touches along a side only
  EXPECT_TRUE(find(chars, edges, {}, crop, &a).empty());
  // The same box as before, but without the forced crop the table survives although it only
  // touches the page box.
  crop.force_crop = false;
  EXPECT_EQ(find(chars, edges, {}, crop, &a).size(), 1u);
  TableSettings layout;
  layout.text_settings.layout = true;
  // Layout mode pads the text to the width of its cell: two letters and five blanks.
  EXPECT_EQ(find(chars, edges, layout, page_geometry(), &a)[0][0][0], std::optional<std::string>("ab     "));
}

// With no edges at all, rows and columns come from word alignment. Three rows are the least that
// works with the default of three words per column; the words of a column share their left side
// (100, 160 or 220), and the rows are 12 apart.
TEST(Finder, TextStrategyTable) {
  PageArena a;
  std::vector<CharObj> chars;
  const char* cells[3][3] = {{"aa", "bb", "cc"}, {"dd", "ee", "ff"}, {"gg", "hh", "ii"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (const auto& ch : line_of(a, cells[r][c], 100 + c * 60, 100 + r * 12)) chars.push_back(ch);
  TableSettings s;
  s.vertical_strategy = s.horizontal_strategy = TableStrategy::kText;
  const auto t = find(chars, {}, s, page_geometry(), &a);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (TableRows{{"aa", "bb", "cc"}, {"dd", "ee", "ff"}, {"gg", "hh", "ii"}}));
}

// ---- Hostile pages: each ends with the budget's error or a result, fast.

struct Hostile {
  const char* name;
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  TableSettings settings;
  // When true, the case must end with the work limit error. When false, a result and an error are
  // both accepted, and the test only requires that the call returns.
  bool must_fail;
};

TEST(Finder, HostilePagesEndWithinTheBudget) {
  PageArena a;
  std::vector<Hostile> cases;
  {
    std::vector<double> xs, ys;
    for (int i = 0; i < 5000; ++i) xs.push_back(i * 0.1), ys.push_back(i * 0.1);
    TableSettings s;
    // The rulings are 0.1 apart, so a snap tolerance above that would pull them together. At zero
    // they stay distinct and have 5000 x 5000 = 25 million crossings.
    s.snap_x_tolerance = s.snap_y_tolerance = 0;
    cases.push_back({"5000 x 5000 rulings", {}, grid_edges(xs, ys), s, true});
  }
  {
    auto chars = line_of(a, "x", 5, 5);
    TableSettings s;
    // Layout mode makes the cell's width matter: padding one letter across 1e9 points would need a
    // huge string, so the limit has to stop it before the string is built.
    s.text_settings.layout = true;
    cases.push_back({"cell 1e9 pt wide", chars, grid_edges({0, 1e9, 2e9}, {0, 1e9}), s, true});
  }
  {
    std::vector<CharObj> chars;
    // Each word has its own left side, 7 points after the last, while the rows repeat every 50
    // words. With a tolerance near zero almost nothing lines up into shared columns.
    for (int i = 0; i < 20000; ++i) chars.push_back(make_char(a, "w", i * 7.0, (i % 50) * 12.0, i * 7.0 + 5, (i % 50) * 12.0 + 10));
    TableSettings s;
    s.vertical_strategy = s.horizontal_strategy = TableStrategy::kText;
    s.text_settings.x_tolerance = 1e-9;
    s.intersection_x_tolerance = 1e-9;
    cases.push_back({"x_tolerance 1e-9", chars, {}, s, false});
  }
  {
    TableSettings s;
    s.snap_x_tolerance = s.join_x_tolerance = s.intersection_x_tolerance = kNaN;
    s.snap_y_tolerance = s.join_y_tolerance = s.intersection_y_tolerance = kNaN;
    s.edge_min_length = s.edge_min_length_prefilter = kNaN;
    s.text_settings.x_tolerance = s.text_settings.y_tolerance = kNaN;
    cases.push_back({"NaN tolerances", line_of(a, "abc", 1, 1), grid_edges({0, 10, 20}, {0, 10, 20}), s, false});
  }
  {
    // The last x is -0.0, so the horizontal rulings run from 0 to -0.0 and have no length, while
    // the verticals run from 0 to 20. One ruling on each axis also lies at NaN.
    std::vector<EdgeObj> edges = grid_edges({0, kNaN, 20, -0.0}, {0, 10, kNaN, 20});
    edges.push_back(vedge(kNaN, kNaN, kNaN));
    // Adding a width to NaN gives NaN, so all three letters have no usable x position.
    std::vector<CharObj> chars = line_of(a, "abc", kNaN, 1);
    chars.push_back(make_char(a, "z", 1, kNaN, 2, kNaN));
    TableSettings s;
    s.vertical_strategy = TableStrategy::kText;
    cases.push_back({"NaN coordinates", chars, edges, s, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = extract_tables_from_objects(c.chars, c.edges, page_geometry(), c.settings, a);

    if (c.must_fail) {
      ASSERT_FALSE(r.has_value());
      // Failing is not enough: the message must name the work limit, or an unrelated error would
      // pass for the budget at work.
      EXPECT_NE(r.error().message().find("table work limit"), std::string::npos) << r.error().message();
    }
  }
}

// ---- The engine's entry points on builder PDFs.

std::shared_ptr<PDFDocument> document(const std::vector<std::string>& contents, const std::string& media = "[0 0 612 792]") {
  quarnel::testing::PdfBuilder b;
  const auto font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (const auto& content : contents) {
    const auto c = b.add_stream("", content, true);
    b.add_page(media, c, "/Resources << /Font << /F1 " + b.ref(font) + " >> >>");
  }
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

// A 2 x 2 ruled grid with one word in each cell.
const std::string kRuledGrid =
    "0 w 100 700 m 300 700 l 100 660 m 300 660 l 100 620 m 300 620 l "
    "100 700 m 100 620 l 200 700 m 200 620 l 300 700 m 300 620 l S "
    "BT /F1 10 Tf 110 680 Td (Name) Tj 100 0 Td (Age) Tj -100 -40 Td (Ann) Tj 100 0 Td (42) Tj ET";

template <class T>
Result<std::vector<std::pair<std::size_t, T>>> drain(Result<engine::Stream<T>> stream) {
  // A stream that could not be opened and a page that fails later both end up as the one error
  // returned.
  if (!stream) return fail(std::move(stream.error()));
  std::vector<std::pair<std::size_t, T>> out;
  // An empty value marks the end of the stream, while a failed page is a value that holds an
  // error. The first such page ends the loop, and the pages gathered before it are discarded.
  while (auto item = stream->next()) {
    if (!*item) return fail(std::move(item->error()));
    out.push_back(std::move(**item));
  }
  return out;
}

// Td moves are relative to the start of the current line, so the four words of the grid start at
// (110, 680), (210, 680), (110, 640) and (210, 640), one in each cell. The page without rulings
// still has its entry, with an empty list of tables, so results stay matched to pages.
TEST(Engine, RuledGridTablesAndWords) {
  const auto doc = document({kRuledGrid, "BT /F1 10 Tf 100 700 Td (no rulings) Tj ET"});
  engine::ExtractOptions o;
  const std::vector<PageGeometry> geoms{page_geometry(), page_geometry()};
  auto tables = drain(engine::extract_tables_stream_from_doc_with_geometries(doc, o, {}, geoms));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  ASSERT_EQ(tables->size(), 2u);
  ASSERT_EQ((*tables)[0].second.size(), 1u);
  EXPECT_EQ((*tables)[0].second[0], (TableRows{{"Name", "Age"}, {"Ann", "42"}}));
  EXPECT_TRUE((*tables)[1].second.empty());

  auto words = drain(engine::extract_words_stream_from_doc_with_geometries(doc, o, {}, geoms));
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ((*words)[1].second.size(), 2u);
  EXPECT_EQ((*words)[1].second[0].text, "no");
  EXPECT_EQ((*words)[1].second[1].text, "rulings");
  // The baseline is at y 700, which is 792 - 700 = 92 from the top. The word's box must start
  // above that line and reach below 88.
  EXPECT_LT((*words)[1].second[0].top, 92.0);
  EXPECT_GT((*words)[1].second[0].bottom, 88.0);

  // The page is read turned by 90 degrees with unchanged geometries, and the rows must come out
  // the same.
  o.rotation = 90;
  auto rotated = drain(engine::extract_tables_stream_from_doc_with_geometries(doc, o, {}, geoms));
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ((*rotated)[0].second, (*tables)[0].second);
}

// There must be one geometry for each page selected, and the check comes before any page is read.
// Page number 7 does not exist in a document of two pages; it is left out of the plan instead of
// being an error, so the expected count is 0.
TEST(Engine, GeometryCountMustMatchThePlan) {
  const auto doc = document({kRuledGrid, kRuledGrid});
  auto w = engine::extract_words_stream_from_doc_with_geometries(doc, {}, {}, {page_geometry()});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "decode error: geometry count mismatch: expected 2, got 1");
  engine::ExtractOptions one;
  one.page_numbers = std::vector<std::size_t>{7};
  auto t = engine::extract_tables_stream_from_doc_with_geometries(doc, one, {}, {page_geometry()});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "decode error: geometry count mismatch: expected 0, got 1");
}

// The second page's content cannot be decoded. If the probe took that for a page without edges,
// the page would be skipped and look like one with no tables; its error has to reach the caller
// instead.
TEST(Engine, ProbeErrorIsThePagesError) {
  quarnel::testing::PdfBuilder b;
  const auto good = b.add_stream("", kRuledGrid, false);
  const auto bad = b.add_stream("/Filter /NoSuchFilter", "0 0 m 10 10 l S", false);
  b.add_page("[0 0 612 792]", good);
  b.add_page("[0 0 612 792]", bad);
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  ASSERT_TRUE(doc.has_value());
  auto tables = drain(engine::extract_tables_stream_from_doc_with_geometries(
      *doc, {}, {}, {page_geometry(), page_geometry()}));
  ASSERT_FALSE(tables.has_value());
  EXPECT_NE(tables.error().message().find("NoSuchFilter"), std::string::npos) << tables.error().message();
}

TEST(Engine, ProbePolicy) {
  const auto doc = document({"BT /F1 10 Tf 100 700 Td (a) Tj ET", "100 100 50 50 re f", "100 100 m S",
                             "q /X0 Do Q"});
  // Text alone gives no edges and a filled rectangle does. A path with only a starting point has
  // no segment, so stroking it gives none either.
  const struct {
    std::size_t page;
    bool has_edges;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto page = doc->get_page_cached(c.page);
    ASSERT_TRUE(page.has_value());
    auto has = engine::page_has_edges(**page, *doc, true);
    ASSERT_TRUE(has.has_value());
    EXPECT_EQ(*has, c.has_edges);
  }
  TableSettings text;
  // Text on one axis is enough to keep the automatic policy from skipping a page without edges,
  // because words can supply the missing lines. The vertical axis still has its default, lines.
  text.horizontal_strategy = TableStrategy::kText;
  EXPECT_TRUE(engine::should_skip_tables({}, false));
  EXPECT_FALSE(engine::should_skip_tables(text, false));
  text.probe_policy = TableProbePolicy::kAlways;
  // This policy skips on missing edges whatever the strategy. The last check shows that default
  // settings do not skip a page that has edges.
  EXPECT_TRUE(engine::should_skip_tables(text, false));
  text.probe_policy = TableProbePolicy::kNever;
  EXPECT_FALSE(engine::should_skip_tables(text, false));
  EXPECT_FALSE(engine::should_skip_tables({}, true));
}

// The page's own content draws nothing but the form, so the probe finds the line only by following
// Do into the form's stream.
TEST(Engine, LineInsideAFormSetsTheProbe) {
  quarnel::testing::PdfBuilder b;
  const auto form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 m 50 50 l S", false);
  const auto c = b.add_stream("", "/X0 Do", false);
  b.add_page("[0 0 612 792]", c, "/Resources << /XObject << /X0 " + b.ref(form) + " >> >>");
  auto doc = PDFDocument::from_bytes(as_bytes(b.build()));
  ASSERT_TRUE(doc.has_value());
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(engine::page_has_edges(**page, **doc, true), Result<bool>(true));
}

}  // namespace
}  // namespace quarnel::table
