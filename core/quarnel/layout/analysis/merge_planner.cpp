// The merge planner (merge_planner.hpp): the walk of node pairs and
// candidate blocks that yields the plan, the overlap test that puts
// candidates back, and the bookkeeping of every merge.
#include "quarnel/layout/analysis/merge_planner.hpp"

#include <algorithm>
#include <utility>

#include "quarnel/layout/analysis/detail/split_heap.hpp"
#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/merge_budget.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/layout/plane.hpp"

namespace quarnel::analysis {

namespace {

using detail::HeapEntry;
using detail::Key;
using detail::SplitHeap;

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

class MergePlanner {
 public:
  MergePlanner(std::span<const Rect> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
    const std::size_t total = 2 * n_ - 1;
    bboxes_.reserve(total);
    areas_.reserve(total);
    done_.reserve(total);
    last_blocker_.assign(n_, kNoBlocker);
    last_blocker_.reserve(total);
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
    // Live boxes below each static node, to drop node pairs that can no
    // longer yield a candidate (the static tree never changes, and a merged
    // box never comes back).
    static_parent_.assign(static_nodes_.size(), kNoNode);
    static_live_.assign(static_nodes_.size(), 0);
    static_leaf_.assign(n_, 0);
    for (std::size_t p = 0; p < static_nodes_.size(); ++p) {
      const SpatialNode& node = static_nodes_[p];
      static_live_[p] = node.count;
      if (node.is_leaf()) {
        for (const std::size_t e : node.element_indices) static_leaf_[e] = p;
      } else {
        static_parent_[node.left_child] = p;
        static_parent_[node.right_child] = p;
      }
    }
  }

  std::optional<MergePlan> run() {
    if (n_ >= 2) new_initial(0, 0);
    // Once a single element is left nothing can merge any more; what the
    // heap still holds could only yield candidates that would be dropped.
    while (!heap_.empty() && !exhausted_ && plan_.size() + 1 < n_) {
      SplitHeap::Source from = SplitHeap::kHot;
      HeapEntry e = heap_.pop(from);
      if (from != SplitHeap::kHot && is_stale(e, from) && ++stale_pops_[from] * 16 >= heap_.size_of(from)) {
        compact(from);
      }
      if (from == SplitHeap::kDeferred) {
        // Put back once already: merged without a second test.
        if (done_[e.key.id1()] == 0 && done_[e.key.id2()] == 0) merge(e.key.id1(), e.key.id2());
        continue;
      }
      if (!e.key.is_candidate()) {
        if (yields_nothing(e)) continue;
        expand(e);
        continue;
      }
      // A block's head; its elements may have merged since it was put in.
      if (done_[e.key.id1()] == 0 && done_[e.key.id2()] == 0) handle_pair(e.key);
      if (next_in_block(e)) heap_.push(e);
    }
    if (exhausted_) return std::nullopt;
    return std::move(plan_);
  }

  // Heap entries pushed so far, as the budget counts them; more than the
  // budget once it has run out.
  std::size_t entries_pushed() const noexcept { return pushes_; }

 private:
  void push(const HeapEntry& e) {
    if (++pushes_ > budget_) {
      exhausted_ = true;
      return;
    }
    heap_.push(e);
  }

  static std::uint32_t u32(std::size_t v) noexcept { return static_cast<std::uint32_t>(v); }

  // A live candidate at the top of the heap, not put back before: put back
  // when its union box strictly overlaps a third live element, else merged.
  void handle_pair(const Key& k) {
    if (blocked(k.id1(), k.id2())) {
      if (++pushes_ > budget_) {
        exhausted_ = true;
        return;
      }
      heap_.push_deferred(k);
      return;
    }
    merge(k.id1(), k.id2());
  }

  // Whether the union box of e1 and e2 strictly overlaps a third live
  // element. The neighbours of an element block its candidates again and
  // again, so the element that blocked the last candidate of e1 or of e2 is
  // tried before the plane is searched.
  bool blocked(std::size_t e1, std::size_t e2) {
    const Rect u = bbox_union(bboxes_[e1], bboxes_[e2]);
    for (const std::size_t e : {e1, e2}) {
      const std::size_t z = last_blocker_[e];
      if (z != kNoBlocker && done_[z] == 0 && z != e1 && z != e2 && plane_hit(u, bboxes_[z])) return true;
    }
    std::size_t found = kNoBlocker;
    const bool hit = plane_.any_with_indices(u, [&](const PlaneElem& p) {
      if (done_[p.idx] != 0 || p.idx == e1 || p.idx == e2) return false;
      found = p.idx;
      return true;
    });
    if (hit) last_blocker_[e1] = last_blocker_[e2] = found;
    return hit;
  }

  // The smallest live candidate of a block just found, and how many there
  // are (every candidate of a block has a key of its own).
  struct Smallest {
    Key key{~std::uint64_t{0}, ~std::uint64_t{0}};
    std::size_t count = 0;
    void offer(const Key& k) noexcept {
      if (count++ == 0 || before(k, key)) key = k;
    }
  };

  // offer(key) for every live candidate of two static leaves (the same leaf
  // twice for the pairs inside one).
  template <class Offer>
  void scan_static_block(std::size_t a, std::size_t b, Offer&& offer) const {
    const auto& la = static_nodes_[a].element_indices;
    if (a == b) {
      for (std::size_t i = 0; i < la.size(); ++i) {
        const std::size_t ei = la[i];
        if (done_[ei] != 0) continue;
        for (std::size_t j = i + 1; j < la.size(); ++j) {
          const std::size_t ej = la[j];
          if (done_[ej] != 0) continue;
          offer(Key::of(pair_dist(ei, ej), u32(ei), u32(ej), true));
        }
      }
      return;
    }
    const auto& lb = static_nodes_[b].element_indices;
    for (const std::size_t ea : la) {
      if (done_[ea] != 0) continue;
      for (const std::size_t eb : lb) {
        if (done_[eb] != 0) continue;
        const std::int64_t d = pair_dist(ea, eb);
        offer(ea < eb ? Key::of(d, u32(ea), u32(eb), true) : Key::of(d, u32(eb), u32(ea), true));
      }
    }
  }

  std::int64_t pair_dist(std::size_t x, std::size_t y) const noexcept {
    return dist_key_from_geom(bboxes_[x], areas_[x], bboxes_[y], areas_[y]);
  }

  // offer(key) for every live candidate of group k with the elements below
  // dynamic node p that are numbered below `made` (those that existed when
  // the block was found).
  template <class Offer>
  void scan_dynamic_block(std::size_t k, std::size_t p, std::size_t made, Offer&& offer) {
    const auto leaf = [&](const SpatialNode& node) {
      for (const std::size_t e : node.element_indices) {
        if (e < made && e != k && done_[e] == 0) offer(Key::of(pair_dist(k, e), u32(k), u32(e), true));
      }
    };
    if (dynamic_.nodes[p].is_leaf()) {
      leaf(dynamic_.nodes[p]);
      return;
    }
    walk_.clear();
    walk_.push_back(p);
    while (!walk_.empty()) {
      const SpatialNode& node = dynamic_.nodes[walk_.back()];
      walk_.pop_back();
      if (node.is_leaf()) {
        leaf(node);
      } else {
        walk_.push_back(node.right_child);
        walk_.push_back(node.left_child);
      }
    }
  }

  // A block of two static leaves holds up to 64 candidates and, on a page
  // of overlapping boxes, hands out nearly every one of them; finding each
  // by scanning the leaves again would cost the square of that (and the
  // node of a group's partners may have grown). So the first time a block looks
  // for its next candidate, the rest are sorted and kept, and its entry then
  // reads them in order (a: kSorted and the next position; b: where they
  // end). Most blocks never get there: their head is still waiting when the
  // last merge is made.
  static constexpr std::uint32_t kSorted = std::uint32_t{1} << 31;

  // Moves a block's entry on to its next live candidate after its current
  // key; false when there is none left.
  bool next_in_block(HeapEntry& e) {
    if ((e.a & kSorted) != 0) return next_sorted(e);
    later_.clear();
    const auto keep_later = [&](const Key& k) {
      if (before(e.key, k)) later_.push_back(k);
    };
    if (e.key.id1() >= n_) {
      scan_dynamic_block(e.key.id1(), e.a, e.b, keep_later);
    } else {
      scan_static_block(e.a, e.b, keep_later);
    }
    if (later_.empty()) return false;
    const auto by_key = [](const Key& x, const Key& y) { return before(x, y); };
    // Positions stay below the kSorted bit; past that the block is scanned.
    if (sorted_.size() + later_.size() >= kSorted) {
      e.key = *std::min_element(later_.begin(), later_.end(), by_key);
      return true;
    }
    std::sort(later_.begin(), later_.end(), by_key);
    e.key = later_[0];
    e.a = kSorted | u32(sorted_.size());
    sorted_.insert(sorted_.end(), later_.begin() + 1, later_.end());
    e.b = u32(sorted_.size());
    return true;
  }

  bool next_sorted(HeapEntry& e) {
    std::uint32_t pos = e.a & ~kSorted;
    while (pos < e.b && (done_[sorted_[pos].id1()] != 0 || done_[sorted_[pos].id2()] != 0)) ++pos;
    if (pos == e.b) return false;
    e.key = sorted_[pos];
    e.a = kSorted | (pos + 1);
    return true;
  }

  // A block none of whose candidates can still merge: its group merged, or
  // its static leaves without two live boxes between them. Any other block
  // whose head has merged keeps that key and looks for its next candidate
  // when it comes out, as a block does after handing out a candidate, so
  // only blocks that reach the top are scanned again. A sorted block moves
  // on to its next live candidate, which costs little.
  bool block_spent(HeapEntry& e) {
    if (done_[e.key.id1()] == 0 && done_[e.key.id2()] == 0) return false;
    if ((e.a & kSorted) != 0) return !next_sorted(e);
    if (e.key.id1() >= n_) return done_[e.key.id1()] != 0;
    return static_nodes_dead(e.a, e.b);
  }

  // Puts the block just found in the heap as its smallest candidate.
  void push_block(const Smallest& s, std::uint32_t a, std::uint32_t b) {
    if (s.count == 0) return;
    if (pushes_ + s.count > budget_) {
      pushes_ += s.count;
      exhausted_ = true;
      return;
    }
    pushes_ += s.count - 1;  // the head's entry counts in push()
    push({s.key, a, b});
  }

  // A node pair none of whose expansions can push a candidate, now or later:
  // a group's pairs once the group is merged (every candidate of its pairs
  // holds it), or static nodes without two live boxes between them. Dropping
  // such an entry changes nothing but the work done.
  bool yields_nothing(const HeapEntry& e) const noexcept {
    if (e.key.id1() >= n_) return done_[e.key.id1()] != 0;
    return static_nodes_dead(e.a, e.b);
  }
  // An entry that will do nothing when it comes out of the heap.
  bool is_stale(const HeapEntry& e, SplitHeap::Source from) const noexcept {
    if (from != SplitHeap::kDeferred && !e.key.is_candidate()) return yields_nothing(e);
    return done_[e.key.id1()] != 0 || done_[e.key.id2()] != 0;
  }

  // Most entries of the large heap wait there until their elements have
  // long merged. When popping them has cost a sixteenth of the heap's size,
  // one sweep drops every entry that can yield nothing more, which costs
  // less than popping them one by one. The order in which live entries come
  // out is unchanged.
  void compact(SplitHeap::Source from) {
    stale_pops_[from] = 0;
    if (from == SplitHeap::kDeferred) {
      heap_.filter_deferred([this](const Key& k) { return done_[k.id1()] == 0 && done_[k.id2()] == 0; });
      return;
    }
    heap_.filter_cold([this](HeapEntry& e) { return !e.key.is_candidate() ? !yields_nothing(e) : !block_spent(e); });
  }

  bool static_nodes_dead(std::size_t x, std::size_t y) const noexcept {
    return x == y ? static_live_[x] < 2 : static_live_[x] == 0 || static_live_[y] == 0;
  }

  void new_initial(std::size_t x, std::size_t y) {
    const NodeStats& sx = static_nodes_[x].stats;
    const NodeStats& sy = static_nodes_[y].stats;
    std::uint64_t id1 = 0, id2 = 0;
    if (x == y) {
      if (sx.second_min_py_id == kNoId) return;
      if (static_nodes_dead(x, y)) return;
      id1 = sx.min_py_id;
      id2 = sx.second_min_py_id;
    } else {
      if (static_nodes_dead(x, y)) return;
      id1 = std::min(sx.min_py_id, sy.min_py_id);
      id2 = std::max(sx.min_py_id, sy.min_py_id);
    }
    push({Key::of(calc_dist_lower_bound(sx, sy), u32(id1), u32(id2), false), u32(x), u32(y)});
  }

  void new_group_other(std::size_t g, std::size_t x, std::size_t y) {
    const NodeStats& sx = dynamic_.nodes[x].stats;
    const NodeStats& sy = dynamic_.nodes[y].stats;
    push({Key::of(calc_dist_lower_bound(sx, sy), u32(g), u32(sy.min_py_id), false), u32(x), u32(y)});
  }

  void expand(const HeapEntry& e) {
    const bool dynamic = e.key.id1() >= n_;
    const std::vector<SpatialNode>& nodes = dynamic ? dynamic_.nodes : static_nodes_;
    const std::size_t a = e.a, b = e.b;
    const SpatialNode& na = nodes[a];
    const SpatialNode& nb = nodes[b];
    if (na.is_leaf() && nb.is_leaf()) {
      Smallest s;
      if (dynamic) {
        const std::size_t k = e.key.id1();
        if (done_[k] != 0 || !dynamic_.contains_elem(a, k)) return;
        for (const std::size_t x : nb.element_indices) {
          if (x != k && done_[x] == 0) s.offer(Key::of(pair_dist(k, x), u32(k), u32(x), true));
        }
        push_block(s, u32(b), u32(bboxes_.size()));
      } else {
        scan_static_block(a, b, [&s](const Key& key) { s.offer(key); });
        push_block(s, u32(a), u32(b));
      }
      return;
    }
    const bool open_a = !na.is_leaf() && na.count >= nb.count;
    const std::size_t s = open_a ? a : b;
    const std::size_t o = open_a ? b : a;
    const std::size_t l = nodes[s].left_child, r = nodes[s].right_child;
    if (!dynamic) {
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
    const std::size_t g = e.key.id1();
    if (open_a) {
      new_group_other(g, dynamic_.contains_elem(l, g) ? l : r, o);
    } else {
      new_group_other(g, a, l);
      new_group_other(g, a, r);
    }
  }

  void merge(std::size_t e1, std::size_t e2) {
    done_[e1] = 1;
    done_[e2] = 1;
    for (const std::size_t e : {e1, e2}) {
      if (e >= n_) continue;
      for (std::size_t p = static_leaf_[e]; p != kNoNode; p = static_parent_[p]) --static_live_[p];
    }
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
    last_blocker_.push_back(kNoBlocker);
    elems_.push_back({u, m});
    plan_.push_back({u32(e1), u32(e2)});
    const std::size_t leaf = dynamic_.insert(m, u, m, elems_);
    new_group_other(m, leaf, dynamic_.root);
  }

  std::size_t n_;
  std::size_t budget_;
  std::size_t pushes_ = 0;
  std::size_t stale_pops_[3] = {0, 0, 0};
  bool exhausted_ = false;
  std::vector<Rect> bboxes_;
  std::vector<double> areas_;
  std::vector<std::uint8_t> done_;
  // Per element: the element found blocking its last blocked candidate.
  static constexpr std::size_t kNoBlocker = ~std::size_t{0};
  std::vector<std::size_t> last_blocker_;
  std::vector<TreeElem> elems_;
  Plane<PlaneElem> plane_;
  std::vector<SpatialNode> static_nodes_;
  std::vector<std::size_t> static_parent_;
  std::vector<std::size_t> static_live_;
  std::vector<std::size_t> static_leaf_;
  DynamicSpatialTree dynamic_;
  SplitHeap heap_;
  // Scratch stack of scan_dynamic_block.
  std::vector<std::size_t> walk_;
  // Scratch of next_in_block: a block's candidates after its key.
  std::vector<Key> later_;
  // The remaining candidates of sorted blocks.
  std::vector<Key> sorted_;
  MergePlan plan_;
};

}  // namespace

std::optional<MergePlan> plan_textbox_merges(std::span<const Rect> bboxes, std::size_t budget,
                                             std::size_t* entries, std::size_t overlap_budget) {
  if (entries != nullptr) *entries = 0;
  if (bboxes.empty()) return MergePlan{};
  // Element indices and ids are kept in 32 bits.
  if (bboxes.size() > (std::size_t{1} << 30)) return std::nullopt;
  // A page whose overlapping boxes alone show that the plan cannot fit, or
  // that it would pass the overlap budget, is given up before any of the
  // work.
  const std::uint64_t threshold = std::min(budget, overlap_budget);
  if (const std::uint64_t foreseen = first_level_entries(bboxes, threshold, budget); foreseen > threshold) {
    if (entries != nullptr) *entries = static_cast<std::size_t>(foreseen);
    return std::nullopt;
  }
  MergePlanner planner(bboxes, budget);
  std::optional<MergePlan> plan = planner.run();
  if (entries != nullptr) *entries = planner.entries_pushed();
  return plan;
}

}  // namespace quarnel::analysis
