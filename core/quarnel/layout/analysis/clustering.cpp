#include "quarnel/layout/analysis/clustering.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/utils/plane.hpp"

namespace quarnel::analysis {

std::size_t grouping_work_budget(std::size_t n) noexcept {
  const std::size_t per_box = limits::kGroupingHeapEntriesPerBox;
  const std::size_t scaled = n > (std::numeric_limits<std::size_t>::max() - limits::kGroupingHeapEntriesBase) / per_box
                                 ? std::numeric_limits<std::size_t>::max()
                                 : limits::kGroupingHeapEntriesBase + n * per_box;
  return std::min(scaled, limits::kGroupingHeapEntriesMax);
}

namespace {

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// One heap entry: an unopened node pair (kind 0) or a merge candidate
// (kind 1). Ids equal element indices throughout the grouping, so a
// candidate's elements are its ids and a group's node pairs carry the group
// in id1.
struct HeapEntry {
  std::int64_t dist;
  std::uint32_t id1;
  std::uint32_t id2;
  // Node pair: the two nodes. Candidate: unused.
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t skip;  // candidate put back after failing the overlap test
  std::uint8_t kind;
  std::uint8_t dynamic;  // node pair of the dynamic tree (a group's partners)
};

// Heap order: "a comes out after b", by (skip, dist, id1, id2, kind).
struct After {
  bool operator()(const HeapEntry& x, const HeapEntry& y) const noexcept {
    if (x.skip != y.skip) return x.skip > y.skip;
    if (x.dist != y.dist) return x.dist > y.dist;
    if (x.id1 != y.id1) return x.id1 > y.id1;
    if (x.id2 != y.id2) return x.id2 > y.id2;
    return x.kind > y.kind;
  }
};

class Grouper {
 public:
  Grouper(std::span<const Rect> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
    const std::size_t total = 2 * n_ - 1;
    bboxes_.reserve(total);
    areas_.reserve(total);
    done_.reserve(total);
    elems_.reserve(total);
    plan_.reserve(n_ - 1);
    std::vector<PlaneElem> plane_elems;
    plane_elems.reserve(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      bboxes_.push_back(boxes[i]);
      areas_.push_back(bbox_area(boxes[i]));
      done_.push_back(0);
      elems_.push_back({boxes[i], i});
      plane_elems.push_back({boxes[i], i});
    }
    plane_.extend(std::move(plane_elems));
    SpatialNode::build(elems_, static_nodes_);
    dynamic_ = DynamicSpatialTree::build(elems_);
  }

  std::optional<MergePlan> run() {
    if (n_ >= 2) new_initial(0, 0);
    while (!heap_.empty() && !exhausted_) {
      std::pop_heap(heap_.begin(), heap_.end(), After{});
      HeapEntry e = heap_.back();
      heap_.pop_back();
      if (e.kind == 0) {
        expand(e);
        continue;
      }
      if (done_[e.id1] != 0 || done_[e.id2] != 0) continue;
      if (e.skip == 0) {
        const Rect u = bbox_union(bboxes_[e.id1], bboxes_[e.id2]);
        const std::size_t e1 = e.id1, e2 = e.id2;
        const bool blocked = plane_.any_with_indices(
            u, [&](const PlaneElem& p) { return done_[p.idx] == 0 && p.idx != e1 && p.idx != e2; });
        if (blocked) {
          e.skip = 1;
          push(e);
          continue;
        }
      }
      merge(e.id1, e.id2);
    }
    if (exhausted_) return std::nullopt;
    return std::move(plan_);
  }

 private:
  void push(const HeapEntry& e) {
    if (++pushes_ > budget_) {
      exhausted_ = true;
      return;
    }
    heap_.push_back(e);
    std::push_heap(heap_.begin(), heap_.end(), After{});
  }

  static std::uint32_t u32(std::size_t v) noexcept { return static_cast<std::uint32_t>(v); }

  void push_pair(std::int64_t dist, std::size_t e1, std::size_t e2) {
    push({dist, u32(e1), u32(e2), 0, 0, 0, 1, 0});
  }

  void new_initial(std::size_t x, std::size_t y) {
    const NodeStats& sx = static_nodes_[x].stats;
    const NodeStats& sy = static_nodes_[y].stats;
    std::uint64_t id1 = 0, id2 = 0;
    if (x == y) {
      if (sx.second_min_py_id == kNoId) return;
      id1 = sx.min_py_id;
      id2 = sx.second_min_py_id;
    } else {
      id1 = std::min(sx.min_py_id, sy.min_py_id);
      id2 = std::max(sx.min_py_id, sy.min_py_id);
    }
    push({calc_dist_lower_bound(sx, sy), u32(id1), u32(id2), u32(x), u32(y), 0, 0, 0});
  }

  void new_group_other(std::size_t g, std::size_t x, std::size_t y) {
    const NodeStats& sx = dynamic_.nodes[x].stats;
    const NodeStats& sy = dynamic_.nodes[y].stats;
    push({calc_dist_lower_bound(sx, sy), u32(g), u32(sy.min_py_id), u32(x), u32(y), 0, 0, 1});
  }

  void expand(const HeapEntry& e) {
    const std::vector<SpatialNode>& nodes = e.dynamic != 0 ? dynamic_.nodes : static_nodes_;
    const std::size_t a = e.a, b = e.b;
    const SpatialNode& na = nodes[a];
    const SpatialNode& nb = nodes[b];
    if (na.is_leaf() && nb.is_leaf()) {
      if (e.dynamic != 0) {
        leaf_group_other(e.id1, a, nb);
      } else {
        leaf_initial(a, b, na, nb);
      }
      return;
    }
    const bool open_a = !na.is_leaf() && na.count >= nb.count;
    const std::size_t s = open_a ? a : b;
    const std::size_t o = open_a ? b : a;
    const std::size_t l = nodes[s].left_child, r = nodes[s].right_child;
    if (e.dynamic == 0) {
      if (a == b) {
        new_initial(l, l);
        new_initial(r, r);
        new_initial(l, r);
      } else {
        new_initial(l, o);
        new_initial(r, o);
      }
      return;
    }
    const std::size_t g = e.id1;
    if (open_a) {
      new_group_other(g, dynamic_.contains_elem(l, g) ? l : r, o);
    } else {
      new_group_other(g, a, l);
      new_group_other(g, a, r);
    }
  }

  void leaf_initial(std::size_t a, std::size_t b, const SpatialNode& na, const SpatialNode& nb) {
    if (a == b) {
      const auto& list = na.element_indices;
      for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          const std::size_t ei = list[i], ej = list[j];
          if (done_[ei] != 0 || done_[ej] != 0) continue;
          push_pair(dist_key_from_geom(bboxes_[ei], areas_[ei], bboxes_[ej], areas_[ej]), ei, ej);
        }
      }
      return;
    }
    for (const std::size_t ea : na.element_indices) {
      if (done_[ea] != 0) continue;
      for (const std::size_t eb : nb.element_indices) {
        if (done_[eb] != 0) continue;
        const std::int64_t d = dist_key_from_geom(bboxes_[ea], areas_[ea], bboxes_[eb], areas_[eb]);
        if (ea < eb) {
          push_pair(d, ea, eb);
        } else {
          push_pair(d, eb, ea);
        }
      }
    }
  }

  void leaf_group_other(std::size_t k, std::size_t a, const SpatialNode& nb) {
    if (!dynamic_.contains_elem(a, k) || done_[k] != 0) return;
    for (const std::size_t e : nb.element_indices) {
      if (e == k || done_[e] != 0) continue;
      push_pair(dist_key_from_geom(bboxes_[k], areas_[k], bboxes_[e], areas_[e]), k, e);
    }
  }

  void merge(std::size_t e1, std::size_t e2) {
    done_[e1] = 1;
    done_[e2] = 1;
    // Merged elements stay hidden behind their done flags; taking them out
    // of the plane only spares later overlap tests from walking past them.
    plane_.remove_by_id(e1);
    plane_.remove_by_id(e2);
    const std::size_t m = bboxes_.size();
    const Rect u = bbox_union(bboxes_[e1], bboxes_[e2]);
    plane_.add({u, m});
    bboxes_.push_back(u);
    areas_.push_back(bbox_area(u));
    done_.push_back(0);
    elems_.push_back({u, m});
    plan_.push_back({u32(e1), u32(e2)});
    const std::size_t leaf = dynamic_.insert(m, u, m, elems_);
    new_group_other(m, leaf, dynamic_.root);
  }

  std::size_t n_;
  std::size_t budget_;
  std::size_t pushes_ = 0;
  bool exhausted_ = false;
  std::vector<Rect> bboxes_;
  std::vector<double> areas_;
  std::vector<std::uint8_t> done_;
  std::vector<TreeElem> elems_;
  Plane<PlaneElem> plane_;
  std::vector<SpatialNode> static_nodes_;
  DynamicSpatialTree dynamic_;
  std::vector<HeapEntry> heap_;
  MergePlan plan_;
};

}  // namespace

std::optional<MergePlan> plan_textbox_merges(std::span<const Rect> bboxes, std::size_t budget) {
  if (bboxes.empty()) return MergePlan{};
  // Element indices and ids are kept in 32 bits.
  if (bboxes.size() > (std::size_t{1} << 30)) return std::nullopt;
  return Grouper(bboxes, budget).run();
}

std::vector<LTTextGroup> apply_merge_plan(std::vector<TextGroupElement> elements, const MergePlan& plan) {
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
    std::vector<TextGroupElement> pair;
    pair.reserve(2);
    pair.push_back(std::move(first));
    pair.push_back(std::move(second));
    live.emplace_back(TextGroupElement(LTTextGroup(std::move(pair), vertical)));
  }
  std::vector<LTTextGroup> out;
  for (auto& slot : live) {
    if (!slot) continue;
    if (auto* g = slot->group()) {
      out.push_back(std::move(*g));
    } else if (auto* b = slot->box()) {
      std::vector<TextGroupElement> one;
      one.emplace_back(std::move(*b));
      out.emplace_back(std::move(one), false);
    }
  }
  return out;
}

namespace {

std::vector<Rect> boxes_of(std::span<const TextGroupElement> elements) {
  std::vector<Rect> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.push_back(e.bbox());
  return out;
}

}  // namespace

std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> elements) {
  const auto plan = plan_textbox_merges(boxes_of(elements), std::numeric_limits<std::size_t>::max());
  return apply_merge_plan(std::move(elements), plan.value_or(MergePlan{}));
}

std::optional<std::vector<LTTextGroup>> group_textboxes_exact_owned(const LAParams& /*laparams*/,
                                                                    std::vector<TextBoxType>& boxes) {
  std::vector<Rect> rects;
  rects.reserve(boxes.size());
  for (const auto& b : boxes) rects.push_back(b.bbox());
  auto plan = plan_textbox_merges(rects, grouping_work_budget(boxes.size()));
  if (!plan) return std::nullopt;
  std::vector<TextGroupElement> elements;
  elements.reserve(boxes.size());
  for (auto& b : boxes) elements.emplace_back(std::move(b));
  boxes.clear();
  return apply_merge_plan(std::move(elements), *plan);
}

}  // namespace quarnel::analysis
