/*
 * Flattens the item tree of a page into characters and edges in top-left coordinates. One walk
 * serves both collectors: it descends into figures, flips each item's coordinates, and only then
 * cuts the result to the crop box, which is given in the flipped system. Output follows the order
 * in which items are met. The character-only collector runs the same walk with its edge branches
 * compiled out.
 */
#include "quarnel/layout/table/collector.hpp"

#include <variant>

#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/layout/table/edges.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

// The flip swaps the roles of the y values: the upper y1 becomes top. With a media box of (0, 0,
// 612, 792), y0 = 700 and y1 = 712 give top 80 and bottom 92. Callers must pass y0 <= y1, or top
// ends up below bottom.
BBox to_top_left_bbox(double x0, double y0, double x1, double y1, const PageGeometry& geom) noexcept {
  const double h = geom.mediabox[3] - geom.mediabox[1];
  const double ox = geom.mediabox[0];
  const double oy = geom.mediabox[1];
  return {x0 + ox, (h - y1) + oy, x1 + ox, (h - y0) + oy};
}

std::optional<BBox> crop_box_of(const PageGeometry& geom) noexcept {
  // An empty result tells the walk to skip clipping altogether, so objects beyond the page box are
  // kept on an uncropped page.
  if (rects_equal(geom.page_bbox, geom.mediabox)) return std::nullopt;
  return page_box_of(geom);
}

std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop) noexcept {
  BBox b = to_top_left_bbox(ch.bbox[0], ch.bbox[1], ch.bbox[2], ch.bbox[3], geom);
  if (crop) {
    const auto o = bbox_overlap(b, *crop);
    if (!o) return std::nullopt;
    b = *o;
  }
  CharObj c{ch.text};
  c.x0 = b.x0;
  c.x1 = b.x1;
  c.top = b.top;
  c.bottom = b.bottom;
  c.doctop = geom.initial_doctop + b.top;
  // Width, height and doctop describe the clipped box, while size is taken from the arena
  // character and does not shrink with the cut.
  c.width = b.x1 - b.x0;
  c.height = b.bottom - b.top;
  c.size = ch.size;
  c.upright = ch.upright;
  return c;
}

namespace {

void add_edges(std::vector<EdgeObj>&& made, const std::optional<BBox>& crop, std::vector<EdgeObj>& out) {
  for (const EdgeObj& e : made) {
    if (!crop) {
      out.push_back(e);
    } else if (auto c = clip_edge_to_bbox(e, *crop)) {
      out.push_back(*c);
    }
  }
}

template <bool kEdges>
void walk(const ArenaItemList& items, const PageGeometry& geom, const std::optional<BBox>& crop,
          std::vector<CharObj>& chars, std::vector<EdgeObj>& edges) {
  struct Frame {
    const ArenaItemList* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{&items, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.list->size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before a figure is pushed, so once the figure's children are done the
    // parent list resumes at the item after it.
    const ArenaItem& item = (*f.list)[f.next++];
    if (const auto* ch = std::get_if<ArenaChar>(&item.value)) {
      if (auto c = arena_char_to_charobj(*ch, geom, crop)) chars.push_back(*c);
    } else if (const auto* fig = std::get_if<ArenaFigure>(&item.value)) {
      stack.push_back({&fig->items, 0});  // invalidates f; not used again this turn
    } else if constexpr (kEdges) {
      if (const auto* ln = std::get_if<ArenaLine>(&item.value)) {
        // A line's end points come in either order, so they are sorted before the flip.
        const BBox b = to_top_left_bbox(fmin_of(ln->p0[0], ln->p1[0]), fmin_of(ln->p0[1], ln->p1[1]),
                                        fmax_of(ln->p0[0], ln->p1[0]), fmax_of(ln->p0[1], ln->p1[1]), geom);
        EdgeObj e{b.x0, b.x1, b.top, b.bottom, b.x1 - b.x0, b.bottom - b.top,
                  b.top == b.bottom ? Orientation::kHorizontal : Orientation::kVertical, kEdgeLine};
        add_edges({e}, crop, edges);
      } else if (const auto* r = std::get_if<ArenaRect>(&item.value)) {
        const BBox b = to_top_left_bbox(fmin_of(r->bbox[0], r->bbox[2]), fmin_of(r->bbox[1], r->bbox[3]),
                                        fmax_of(r->bbox[0], r->bbox[2]), fmax_of(r->bbox[1], r->bbox[3]), geom);
        // The sides are made from the whole rectangle and clipped one by one. Clipping the
        // rectangle first would invent sides along the crop border where nothing was painted.
        add_edges(rect_to_edges(b), crop, edges);
      } else if (const auto* cv = std::get_if<ArenaCurve>(&item.value)) {
        std::vector<std::pair<double, double>> pts;
        pts.reserve(cv->pts.size());
        for (const Point& p : cv->pts) {
          // A single point is flipped as a box without extent, so its top and bottom coincide and
          // either could be read.
          const BBox b = to_top_left_bbox(p[0], p[1], p[0], p[1], geom);
          pts.emplace_back(b.x0, b.top);
        }
        add_edges(curve_to_edges(pts, kEdgeCurve), crop, edges);
      }
    }
  }
}

}  // namespace

TableObjects collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom) {
  TableObjects out;
  walk<true>(page.items, geom, crop_box_of(geom), out.chars, out.edges);
  return out;
}

std::vector<CharObj> collect_chars_from_arena(const ArenaPage& page, const PageGeometry& geom) {
  std::vector<CharObj> chars;
  std::vector<EdgeObj> none;
  walk<false>(page.items, geom, crop_box_of(geom), chars, none);
  return chars;
}

}  // namespace quarnel::table
