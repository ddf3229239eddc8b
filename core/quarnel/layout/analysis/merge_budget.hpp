// The work budgets of the merge planner (merge_planner.hpp), and what a
// page's boxes show of its work before any of it is done.
//
// On a page of mutually overlapping boxes almost every candidate is put
// back, and the heap ends up holding nearly every pair of boxes. The number
// of heap entries pushed is capped (limits.hpp); past the cap the grouping
// gives up and the caller orders the boxes as it does without boxes_flow,
// numbering them in that order. Where the boxes themselves show that the cap
// will be passed (a connected set of strictly overlapping boxes large
// enough, whose pairs are all put back first), the grouping gives up before
// any of the work; elsewhere it gives up when the cap is reached. A second,
// lower cap applies to such a set alone: a page whose overlapping boxes show
// that their pairs need more than it is given up before any work too,
// whether or not the whole plan would fit, since every entry such a set makes
// is a candidate put back at a higher cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarnel/utils/matrix.hpp"

namespace quarnel::analysis {

// The most heap entries one page's plan may push, whatever its number of
// boxes: it bounds what a plan may cost, not what it needs per box
// (limits.hpp).
std::size_t grouping_work_budget() noexcept;

// The most heap entries that the pairs of one connected set of strictly
// overlapping boxes may be foreseen to need before the plan is given up
// before any work (limits.hpp).
std::size_t grouping_overlap_budget() noexcept;

// The heap entries a plan is sure to push when k of its boxes form one
// connected set of strictly overlapping boxes.
std::uint64_t entries_foreseen(std::uint64_t k) noexcept;

// The entries foreseen for the largest connected set of strictly
// overlapping boxes that a sweep finds, before any heap entry is pushed; 0
// for a page of at most 8 boxes, or of too few to pass `threshold` however
// they overlap. The sweep stops once the set passes `threshold`, or after
// `budget` box comparisons, with what it has found.
std::uint64_t first_level_entries(std::span<const Rect> boxes, std::uint64_t threshold, std::uint64_t budget);

}  // namespace quarnel::analysis
