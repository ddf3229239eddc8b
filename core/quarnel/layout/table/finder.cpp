/*
 * Runs the table search from page objects to cell texts. Each axis collects edges from its own
 * strategy and from the caller's lines; both sets are then merged together and filtered by length.
 * The surviving edges lead to intersections, these to cells, and the cells to tables, whose texts
 * are read from the same characters the finder holds. One work budget passes through the search
 * and the text extraction, and the first error ends the run.
 */
#include "quarnel/layout/table/finder.hpp"

#include <variant>

#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/layout/table/edges.hpp"
#include "quarnel/layout/table/intersections.hpp"
#include "quarnel/layout/table/words.hpp"

namespace quarnel::table {

namespace {

void explicit_edges(const std::vector<ExplicitLine>& lines, Orientation axis, const BBox& page,
                    std::vector<EdgeObj>& out) {
  const bool vertical = axis == Orientation::kVertical;
  auto take = [&](const std::vector<EdgeObj>& edges) {
    for (const EdgeObj& e : edges)
      if (e.orientation == axis) out.push_back(e);
  };
  for (const ExplicitLine& line : lines) {
    // A bare number is a position on the axis and spans the whole page box: 120 as a vertical line
    // on a box of 0, 0, 612, 792 becomes an edge at x 120 from 0 to 792. The other forms
    // contribute only those of their edges that match the axis.
    if (const double* c = std::get_if<double>(&line)) {
      if (vertical)
        out.push_back(EdgeObj{*c, *c, page.top, page.bottom, 0.0, page.bottom - page.top, axis, kEdgeExplicit});
      else
        out.push_back(EdgeObj{page.x0, page.x1, *c, *c, page.x1 - page.x0, 0.0, axis, kEdgeExplicit});
    } else if (const EdgeObj* e = std::get_if<EdgeObj>(&line)) {
      if (e->orientation == axis) out.push_back(*e);
    } else if (const BBox* b = std::get_if<BBox>(&line)) {
      take(rect_to_edges(*b));
    } else if (const Polyline* p = std::get_if<Polyline>(&line)) {
      take(curve_to_edges(*p, kEdgeCurve));
    }
  }
}

}  // namespace

TableFinder::TableFinder(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const PageGeometry& geom,
                         TableSettings settings, const ArenaLookup& arena)
    : page_bbox_(page_box_of(geom)),
      chars_(std::move(chars)),
      edges_(std::move(edges)),
      settings_(std::move(settings)),
      arena_(&arena) {}

std::vector<EdgeObj> TableFinder::get_edges() const {
  const TableSettings& s = settings_;
  std::vector<WordObj> words;
  // Words are extracted once and shared by both axes, and not at all when neither uses the text
  // strategy.
  if (s.vertical_strategy == TableStrategy::kText || s.horizontal_strategy == TableStrategy::kText)
    words = extract_words(chars_, s.text_settings, *arena_);
  auto axis_edges = [&](TableStrategy strategy, Orientation axis, const std::vector<ExplicitLine>& lines) {
    std::vector<EdgeObj> out;
    switch (strategy) {
      case TableStrategy::kLines:
        out = filter_edges(edges_, axis, std::nullopt, s.edge_min_length_prefilter);
        break;
      case TableStrategy::kLinesStrict:
        // Accepts only edges from painted lines, leaving out the sides of rectangles and the
        // segments of curves that the case above admits.
        out = filter_edges(edges_, axis, kEdgeLine, s.edge_min_length_prefilter);
        break;
      case TableStrategy::kText:
        out = axis == Orientation::kVertical ? words_to_edges_v(words, s.min_words_vertical)
                                             : words_to_edges_h(words, s.min_words_horizontal);
        break;
      case TableStrategy::kExplicit:
        break;
    }
    // The caller's lines are added under every strategy, not just the explicit one. They bypass
    // the prefilter but not the final length filter.
    explicit_edges(lines, axis, page_bbox_, out);
    return out;
  };
  std::vector<EdgeObj> all = axis_edges(s.vertical_strategy, Orientation::kVertical, s.explicit_vertical_lines);
  for (const EdgeObj& e : axis_edges(s.horizontal_strategy, Orientation::kHorizontal, s.explicit_horizontal_lines))
    all.push_back(e);
  all = merge_edges(std::move(all), s.snap_x_tolerance, s.snap_y_tolerance, s.join_x_tolerance, s.join_y_tolerance);
  // Length is judged again after merging, so short strokes can count as one ruling. Ten dashes of
  // 3 with gaps of 2 join into an edge 48 long, which passes a minimum of 10 that no single dash
  // would meet, provided the prefilter let the dashes through.
  return filter_edges(all, std::nullopt, std::nullopt, s.edge_min_length);
}

Result<std::vector<Table>> TableFinder::find_tables(WorkBudget& budget) const {
  const std::vector<EdgeObj> edges = get_edges();
  auto found = edges_to_intersections(edges, settings_.intersection_x_tolerance,
                                      settings_.intersection_y_tolerance, budget);
  if (!found) return fail(std::move(found.error()));
  auto cells = intersections_to_cells(*found, budget);
  if (!cells) return fail(std::move(cells.error()));
  return cells_to_tables(std::move(*cells));
}

Result<std::vector<TableRows>> extract_tables_from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                                           const PageGeometry& geom, const TableSettings& settings,
                                                           const ArenaLookup& arena) {
  // One budget covers the whole call, so work spent on finding tables leaves less for their texts.
  WorkBudget budget;
  const TableFinder finder(std::move(chars), std::move(edges), geom, settings, arena);
  auto tables = finder.find_tables(budget);
  if (!tables) return fail(std::move(tables.error()));
  std::vector<TableRows> out;
  if (tables->empty()) return out;
  // The characters were moved into the finder, so they must be read back from there and not from
  // the parameter.
  const PageChars page(finder.chars());
  for (const Table& t : *tables) {
    // A table that merely touches the page box along a side is skipped as well, since the strict
    // test needs a positive area.
    if (geom.force_crop && !bbox_overlap_strict(t.bbox(), finder.page_bbox())) continue;
    auto rows = extract_table(t, page, settings.text_settings, arena, budget);
    // A failure in one table fails the whole call, and rows already gathered from earlier tables
    // are discarded.
    if (!rows) return fail(std::move(rows.error()));
    out.push_back(std::move(*rows));
  }
  return out;
}

std::vector<WordObj> extract_words_from_objects(std::span<const CharObj> chars, const TextSettings& settings,
                                                const ArenaLookup& arena) {
  return extract_words(chars, settings, arena);
}

}  // namespace quarnel::table
