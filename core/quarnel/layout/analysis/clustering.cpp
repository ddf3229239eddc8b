// The grouping's second step (clustering.hpp): a plan carried out on the
// elements, each merge a new group of two.
#include "quarnel/layout/analysis/clustering.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace quarnel::analysis {

LayoutVector<LTTextGroup> apply_merge_plan(LayoutVector<TextGroupElement> elements, const MergePlan& plan) {
  std::vector<std::optional<TextGroupElement>> live;
  live.reserve(elements.size() + plan.size());
  for (auto& e : elements) live.emplace_back(std::move(e));
  elements.clear();
  for (const auto& [e1, e2] : plan) {
    TextGroupElement first = std::move(*live[e1]);
    live[e1].reset();
    TextGroupElement second = std::move(*live[e2]);
    live[e2].reset();
    const bool vertical = first.is_vertical() || second.is_vertical();
    LayoutVector<TextGroupElement> pair;
    pair.reserve(2);
    pair.push_back(std::move(first));
    pair.push_back(std::move(second));
    live.emplace_back(TextGroupElement(LTTextGroup(std::move(pair), vertical)));
  }
  LayoutVector<LTTextGroup> out;
  for (auto& slot : live) {
    if (!slot) continue;
    if (auto* g = slot->group()) {
      out.push_back(std::move(*g));
    } else if (auto* b = slot->box()) {
      LayoutVector<TextGroupElement> one;
      one.emplace_back(std::move(*b));
      out.emplace_back(std::move(one), false);
    }
  }
  return out;
}

LayoutVector<LTTextGroup> apply_merge_plan(std::vector<TextBoxType>& boxes, const MergePlan& plan) {
  LayoutVector<TextGroupElement> elements;
  elements.reserve(boxes.size());
  for (auto& b : boxes) elements.emplace_back(std::move(b));
  boxes.clear();
  return apply_merge_plan(std::move(elements), plan);
}

}  // namespace quarnel::analysis
