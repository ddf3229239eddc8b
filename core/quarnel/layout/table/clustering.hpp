// Value clustering and box tests of the table side. Values chain into one
// cluster while each is within the tolerance of the one before it (so a
// cluster can span far more than the tolerance); clusters are numbered in
// ascending value order. NaN keys never join a neighbour and all land in the
// last NaN's cluster; a negative or zero tolerance puts every distinct value
// into a cluster of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/layout/table/types.hpp"

namespace quarnel::table {

// The cluster index of each value, in input order.
std::vector<std::size_t> cluster_indices(std::span<const double> values, double tolerance);

// Object positions grouped by the clusters of their keys: clusters in
// ascending key order, each holding its positions in input order.
std::vector<std::vector<std::size_t>> cluster_positions(std::span<const double> keys, double tolerance);

template <class T, class KeyFn>
std::vector<std::vector<const T*>> cluster_objects(std::span<const T> xs, KeyFn key_fn, double tolerance) {
  std::vector<double> keys;
  keys.reserve(xs.size());
  for (const T& x : xs) keys.push_back(key_fn(x));
  std::vector<std::vector<const T*>> out;
  for (const auto& cluster : cluster_positions(keys, tolerance)) {
    auto& c = out.emplace_back();
    c.reserve(cluster.size());
    for (std::size_t i : cluster) c.push_back(&xs[i]);
  }
  return out;
}

// The intersection of two boxes when they overlap or touch along a side
// (a NaN operand gives way to the other box's value); corners alone do not.
std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) noexcept;
// Overlap with positive width and height.
bool bbox_overlap_strict(const BBox& a, const BBox& b) noexcept;
// Union box, folded from (+inf, +inf, -inf, -inf), NaN values skipped.
BBox bbox_from_words(std::span<const WordObj* const> words) noexcept;

}  // namespace quarnel::table
