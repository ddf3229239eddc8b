// The table side's view of a collected page: the characters and the straight
// edges of its painted lines, rectangles and curves, converted from layout
// coordinates (y upward, origin at the media box's lower-left corner) to
// top-left page coordinates with doctop. On a cropped page everything is cut
// to the page box and what falls outside is dropped. Figures are walked with
// an explicit stack, children in place of their figure. Never fails.
//
// The characters keep the arena's text keys: they are meaningful while the
// page's arena lives.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::table {

struct TableObjects {
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
};

// A layout box (x0, y0, x1, y1) in top-left coordinates: the subtraction from
// the page height first, then the offset, so equal inputs give equal bits.
BBox to_top_left_bbox(double x0, double y0, double x1, double y1, const PageGeometry& geom) noexcept;
// The crop box, present when the page counts as cropped.
std::optional<BBox> crop_box_of(const PageGeometry& geom) noexcept;

std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop) noexcept;

TableObjects collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom);
// Characters only, for the word stream.
std::vector<CharObj> collect_chars_from_arena(const ArenaPage& page, const PageGeometry& geom);

}  // namespace quarnel::table
