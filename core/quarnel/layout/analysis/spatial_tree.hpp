// The two binary trees the hierarchical grouping walks: a static tree built
// once over a page's text boxes, and a dynamic tree built over the same
// boxes that then grows by one element for every group the grouping creates.
//
// Trees are arenas of nodes referring to each other by index. Nodes are only
// appended, never moved or removed, so an index stays valid while the tree
// grows (a leaf that splits stays where it is as an inner node). Leaves hold
// at most 8 elements; an inner node has both children and at least 9
// elements below it. The exact shape matters: the grouping's tie orders
// follow the order of elements inside leaves, so nodes are split exactly by
// the centre rule below, stable and by the IEEE 754 total order.
//
// Elements are positions in the caller's element list, read as (box, id).
// Nothing here recurses: builds use explicit stacks and the dynamic tree's
// descents and climbs are loops, however deep it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "quarnel/layout/analysis/distance.hpp"

namespace quarnel::analysis {

struct TreeElem {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  std::uint64_t id = 0;
};

inline constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t kMaxLeafElements = 8;

struct SpatialNode {
  NodeStats stats;
  std::size_t count = 0;
  // A leaf's elements; empty for an inner node. Room for the ninth element
  // a leaf holds for a moment before it splits.
  boost::container::static_vector<std::size_t, kMaxLeafElements + 1> element_indices;
  std::size_t left_child = kNoNode;
  std::size_t right_child = kNoNode;

  bool is_leaf() const noexcept { return left_child == kNoNode; }
  std::size_t element_count() const noexcept { return count; }

  // Builds the static tree over elements 0 to n - 1 into the empty arena, in
  // pre-order; returns the root, 0. elements must not be empty.
  static std::size_t build(std::span<const TreeElem> elements, std::vector<SpatialNode>& arena);
  // Appends the subtree over indices (not empty) and returns its root.
  static std::size_t build_range(std::span<const TreeElem> elements, std::vector<std::size_t> indices,
                                 std::vector<SpatialNode>& arena);
};

// Statistics of an element list, folded in list order.
NodeStats stats_of(std::span<const TreeElem> elements, std::span<const std::size_t> indices) noexcept;

// Sorts indices by the centre of their boxes along the longer side of bbox
// (x when width >= height), stable, by the total order; returns the cut
// floor(n / 2): the first part goes left.
std::size_t split_by_centre(std::span<const TreeElem> elements, const Rect& bbox, std::span<std::size_t> indices);

class DynamicSpatialTree {
 public:
  std::vector<SpatialNode> nodes;
  // Parent of each node; kNoNode for the root.
  std::vector<std::size_t> parents;
  std::size_t root = 0;
  // Leaf holding each element.
  std::vector<std::size_t> elem_leaf;

  // The tree over elements 0 to n - 1; an inner node's statistics are the
  // merge of its children's.
  static DynamicSpatialTree build(std::span<const TreeElem> elements);
  std::size_t build_range(std::span<const TreeElem> elements, std::vector<std::size_t> indices, std::size_t parent);
  void rebuild_elem_leaf();

  // Adds element elem_idx (not yet in the tree, at most elem_leaf.size())
  // whose entry in elements already holds (bbox, py_id); returns its leaf.
  std::size_t insert(std::size_t elem_idx, const Rect& bbox, std::uint64_t py_id, std::span<const TreeElem> elements);
  // Least enlargement, ties to the left, NaN enlargement to the right.
  std::size_t choose_leaf(std::size_t start, const Rect& bbox) const noexcept;
  // Splits a leaf of 9 into leaves of 4 and 5; returns the one holding elem_idx.
  std::size_t split_leaf(std::size_t leaf, std::size_t elem_idx, std::span<const TreeElem> elements);
  // Refreshes statistics and counts from start (kNoNode: nothing) up to the root.
  void update_ancestors(std::size_t start) noexcept;

  // Whether the element lies below the node.
  bool contains_elem(std::size_t node, std::size_t elem_idx) const noexcept;

 private:
  void set_elem_leaf(std::size_t elem, std::size_t leaf);
};

}  // namespace quarnel::analysis
