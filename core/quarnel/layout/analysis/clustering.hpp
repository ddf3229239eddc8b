// Hierarchical grouping of a page's text boxes into LTTextGroup trees, from
// which the reading order is read off.
//
// Agglomerative: every box starts as an element; again and again the two
// live elements whose union box wastes the least area (area of the union
// minus both areas) merge into a new group, until one element is left. A
// candidate whose union box strictly overlaps a third live element is put
// back behind every candidate not yet put back; ties go to the smaller ids.
// Pairs are produced lazily from a static tree over the boxes and a dynamic
// tree that also receives every group. The heap holds unopened node pairs,
// keyed by a lower bound of the distances below them, and blocks of
// candidates found together, each keyed by its smallest live candidate;
// candidates put back wait in a heap of their own. The entries come out in
// exactly the order one heap of every pair and candidate would give.
//
// The merges are planned on the boxes' geometry alone and then applied to
// the boxes, so a grouping that gives up leaves the boxes untouched.
//
// Work budget: on a page of mutually overlapping boxes almost every
// candidate is put back, and the heap ends up holding nearly every pair of
// boxes. The number of heap entries pushed is capped (limits.hpp); past the
// cap the grouping gives up and the caller orders the boxes as it does
// without boxes_flow, numbering them in that order. Where the boxes
// themselves show that the cap will be passed (a connected set of strictly
// overlapping boxes large enough, whose pairs are all put back first), the
// grouping gives up before any of the work; elsewhere it gives up when the
// cap is reached. A second, lower cap applies to such a set alone: a page
// whose overlapping boxes show that their pairs need more than it is given
// up before any work too, whether or not the whole plan would fit, since
// every entry such a set makes is a candidate put back at a higher cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/layout/params.hpp"
#include "quarnel/layout/text_group.hpp"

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

// The most heap entries a grouping of n boxes may push: the same for every
// n, since it bounds what one page's plan may cost, not what it needs per
// box (limits.hpp).
std::size_t grouping_work_budget(std::size_t n) noexcept;

// The most heap entries that the pairs of one connected set of strictly
// overlapping boxes may be foreseen to need before the plan is given up
// before any work (limits.hpp).
std::size_t grouping_overlap_budget() noexcept;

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

// Carries out a plan on the elements: each merge builds
// LTTextGroup([first, second], either is vertical); then every element left,
// in index order, becomes a top-level group (a box wrapped alone, its
// vertical flag false).
LayoutVector<LTTextGroup> apply_merge_plan(LayoutVector<TextGroupElement> elements, const MergePlan& plan);
// The same on a page's boxes, which move into the groups (the list is left
// empty).
LayoutVector<LTTextGroup> apply_merge_plan(std::vector<TextBoxType>& boxes, const MergePlan& plan);

// The grouping proper, with no work budget.
LayoutVector<LTTextGroup> group_textboxes_exact_impl(LayoutVector<TextGroupElement> elements);

// The groups of a page's boxes (laparams is not read). On success the boxes
// have moved into the groups and the list is empty; when the work budget
// runs out nothing comes back and the list is untouched.
std::optional<LayoutVector<LTTextGroup>> group_textboxes_exact_owned(const LAParams& laparams,
                                                                    std::vector<TextBoxType>& boxes);

}  // namespace quarnel::analysis
