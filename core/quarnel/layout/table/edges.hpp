// Edges of the table search: the sides of rectangles, the segments of
// polylines, the rows and columns of aligned words, the length filter, and
// the merging that snaps nearly aligned edges onto one position and joins
// collinear pieces, so that a ruling drawn as many strokes becomes one edge.
// Nothing here fails; NaN coordinates only make comparisons false.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/layout/table/types.hpp"

namespace quarnel::table {

// Top, bottom, left and right side, in that order; the box is used as given.
std::vector<EdgeObj> rect_to_edges(const BBox& rect);
// One edge per consecutive point pair: vertical when the x differ by less
// than the machine epsilon, else horizontal when the y do, else unoriented.
std::vector<EdgeObj> curve_to_edges(std::span<const std::pair<double, double>> points, std::string_view object_type);
// Both sides of every word row holding at least `word_threshold` words, each
// spanning all kept rows.
std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold);
// The left sides of the largest non-overlapping word columns (aligned by x0,
// x1 or centre) and one closing edge at their right end.
std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold);

// Copies of the edges of that orientation and type whose length (height of a
// vertical edge, width of any other) is at least min_length.
std::vector<EdgeObj> filter_edges(std::span<const EdgeObj> edges, std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length);

std::vector<EdgeObj> snap_edges(std::vector<EdgeObj> edges, double x_tolerance, double y_tolerance);
// Joins the edges of one (orientation, position) group across gaps up to the
// tolerance; the joined edge keeps its first piece's fields.
std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> group, Orientation orientation, double tolerance);
// Snap, group and join: all horizontal edges (by top, then x0), then all
// vertical ones (by x0, then top). Unoriented edges are dropped.
std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance);

// The edge cut to the crop box, or nothing when no part of it remains.
std::optional<EdgeObj> clip_edge_to_bbox(const EdgeObj& edge, const BBox& crop) noexcept;

}  // namespace quarnel::table
