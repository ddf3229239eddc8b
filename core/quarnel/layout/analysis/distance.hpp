// Box arithmetic of the hierarchical grouping: unions, areas, the exact
// distance of two elements (the area their union box wastes) and a lower
// bound of the distances below two tree nodes, all as integer keys that
// order the doubles by the IEEE 754 total order, so NaN and signed zeros sort
// consistently.
//
// Min and max ignore a NaN operand, as std::fmin and std::fmax do
// (fmin_of/fmax_of).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "quarnel/utils/matrix.hpp"

namespace quarnel::analysis {

// The summary of all elements below a node of a grouping tree.
struct NodeStats {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  double min_w = 0.0;
  double min_h = 0.0;
  double max_area = 0.0;
  std::uint64_t min_py_id = 0;
  // All bits set when the node holds a single element.
  std::uint64_t second_min_py_id = ~std::uint64_t{0};

  static NodeStats from_bbox_and_id(const Rect& b, std::uint64_t id) noexcept;
  // The statistics of the union of two disjoint element sets.
  static NodeStats merge(const NodeStats& a, const NodeStats& b) noexcept;

  friend bool operator==(const NodeStats&, const NodeStats&) = default;
};

// Signed key whose integer order is the IEEE 754 total order of x.
inline std::int64_t f64_total_key(double x) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(x);
  const auto flip = static_cast<std::uint64_t>(bits >> 63) >> 1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bits) ^ flip);
}

inline Rect bbox_union(const Rect& a, const Rect& b) noexcept {
  return {fmin_of(a[0], b[0]), fmin_of(a[1], b[1]), fmax_of(a[2], b[2]), fmax_of(a[3], b[3])};
}

inline double bbox_area(const Rect& b) noexcept { return (b[2] - b[0]) * (b[3] - b[1]); }

// How much the node's box grows when b is added.
inline double bbox_expand_area(const Rect& node, const Rect& b) noexcept {
  return bbox_area(bbox_union(node, b)) - bbox_area(node);
}

// Area of the union box minus both areas: fma(W, H, -area_a) - area_b.
inline std::int64_t dist_key_from_geom(const Rect& a, double area_a, const Rect& b, double area_b) noexcept {
  const double w = fmax_of(a[2], b[2]) - fmin_of(a[0], b[0]);
  const double h = fmax_of(a[3], b[3]) - fmin_of(a[1], b[1]);
  return f64_total_key(std::fma(w, h, -area_a) - area_b);
}

// No element pair below the two nodes (possibly the same node) has a
// smaller distance.
inline std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept {
  const double gx = fmax_of(fmax_of(a.bbox[0], b.bbox[0]) - fmin_of(a.bbox[2], b.bbox[2]), 0.0);
  const double gy = fmax_of(fmax_of(a.bbox[1], b.bbox[1]) - fmin_of(a.bbox[3], b.bbox[3]), 0.0);
  const double w = fmax_of(a.min_w, b.min_w) + gx;
  const double h = fmax_of(a.min_h, b.min_h) + gy;
  double lb = w * h - a.max_area - b.max_area;
  const double floor = -fmin_of(a.max_area, b.max_area);
  lb = fmax_of(lb, floor);
  return f64_total_key(lb);
}

inline NodeStats NodeStats::from_bbox_and_id(const Rect& b, std::uint64_t id) noexcept {
  NodeStats s;
  s.bbox = b;
  const double w = b[2] - b[0];
  const double h = b[3] - b[1];
  s.min_w = w;
  s.min_h = h;
  s.max_area = w * h;
  s.min_py_id = id;
  s.second_min_py_id = ~std::uint64_t{0};
  return s;
}

inline NodeStats NodeStats::merge(const NodeStats& a, const NodeStats& b) noexcept {
  NodeStats s;
  s.bbox = bbox_union(a.bbox, b.bbox);
  s.min_w = fmin_of(a.min_w, b.min_w);
  s.min_h = fmin_of(a.min_h, b.min_h);
  s.max_area = fmax_of(a.max_area, b.max_area);
  // The two smallest of the four ids.
  std::uint64_t lo = a.min_py_id, hi = a.second_min_py_id;
  for (const std::uint64_t v : {b.min_py_id, b.second_min_py_id}) {
    if (v < lo) {
      hi = lo;
      lo = v;
    } else if (v < hi) {
      hi = v;
    }
  }
  s.min_py_id = lo;
  s.second_min_py_id = hi;
  return s;
}

}  // namespace quarnel::analysis
