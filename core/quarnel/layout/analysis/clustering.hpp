// Hierarchical grouping of a page's text boxes into LTTextGroup trees, from
// which the reading order is read off (with boxes_flow).
//
// Two steps, both run by the layout analysis (analyze.cpp): the merges are
// planned on the boxes' bounds alone (merge_planner.hpp, within the work
// budgets of merge_budget.hpp), then carried out here on the boxes, which
// move into the groups. A plan that gives up therefore leaves the boxes
// untouched, and the analysis orders them as it does without boxes_flow.
#pragma once

#include <vector>

#include "quarnel/layout/analysis/merge_budget.hpp"
#include "quarnel/layout/analysis/merge_planner.hpp"
#include "quarnel/layout/text_group.hpp"

namespace quarnel::analysis {

// Carries out a plan on the elements: each merge builds
// LTTextGroup([first, second], either is vertical); then every element left,
// in index order, becomes a top-level group (a box wrapped alone, its
// vertical flag false).
LayoutVector<LTTextGroup> apply_merge_plan(LayoutVector<TextGroupElement> elements, const MergePlan& plan);
// The same on a page's boxes, which move into the groups (the list is left
// empty).
LayoutVector<LTTextGroup> apply_merge_plan(std::vector<TextBoxType>& boxes, const MergePlan& plan);

}  // namespace quarnel::analysis
