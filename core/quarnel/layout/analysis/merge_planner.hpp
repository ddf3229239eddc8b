// The merge plan of the hierarchical grouping (clustering.hpp): which
// elements merge, in which order, worked out on the boxes' geometry alone.
//
// Agglomerative: every box starts as an element; again and again the two
// live elements whose union box wastes the least area (area of the union
// minus both areas) merge into a new group, until one element is left. A
// candidate whose union box strictly overlaps a third live element is put
// back behind every candidate not yet put back; ties go to the smaller ids.
// Pairs are produced lazily from a static tree over the boxes and a dynamic
// tree that also receives every group (spatial_tree.hpp). The heap
// (detail/split_heap.hpp) holds unopened node pairs, keyed by a lower bound
// of the distances below them, and blocks of candidates found together, each
// keyed by its smallest live candidate; candidates put back wait in a heap of
// their own. The entries come out in exactly the order one heap of every
// pair and candidate would give.
//
// The plan pushes at most a budget of heap entries and gives up past it, or
// before any work when the boxes show it would pass (merge_budget.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/utils/matrix.hpp"

namespace quarnel::analysis {

// An element of the grouping as the plane sees it: its box and its element
// index (a box 0 to n - 1, a group n, n + 1, ...).
struct PlaneElem {
  Rect bbox = {0.0, 0.0, 0.0, 0.0};
  std::size_t idx = 0;

  double x0() const noexcept { return bbox[0]; }
  double y0() const noexcept { return bbox[1]; }
  double x1() const noexcept { return bbox[2]; }
  double y1() const noexcept { return bbox[3]; }
  friend bool operator==(const PlaneElem&, const PlaneElem&) = default;
};

// The element indices of each merge, in order; the k-th merge creates
// element n + k, its first element first.
using MergePlan = std::vector<std::array<std::uint32_t, 2>>;

// Plans the merges of elements with the given boxes. Nothing when more
// than budget heap entries would be needed, or when a connected set of
// overlapping boxes shows that more than overlap_budget would. `entries`,
// when given, receives the number of heap entries the plan pushed; when the
// plan gives up, a number above the budget or the overlap budget that the
// plan would push at least (the entries pushed until the budget ran out, or
// those foreseen from the boxes).
std::optional<MergePlan> plan_textbox_merges(std::span<const Rect> bboxes, std::size_t budget,
                                             std::size_t* entries = nullptr,
                                             std::size_t overlap_budget = std::numeric_limits<std::size_t>::max());

}  // namespace quarnel::analysis
