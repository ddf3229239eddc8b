// The grouping as it stood before its heap entries shrank and its candidate
// blocks stopped keeping their candidates: every block sorted and stored,
// 32-byte entries, no front slot. Its plans and its count of heap entries
// (the work budget) are what the grouping must still produce, so it stays
// as it was; the clustering tests compare the two on pages made for ties.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/merge_planner.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/layout/plane.hpp"

namespace quarnel::testing {

namespace reference_grouper {

using namespace quarnel::analysis;

inline constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// One heap entry: an unopened node pair or a merge candidate. Ids equal
// element indices throughout the grouping, so a candidate's elements are its
// ids and a group's node pairs carry the group in id1.
//
// The order key (distance, id1, id2, kind), node pairs before candidates,
// is packed into two words compared as unsigned numbers: the distance key
// with its sign bit flipped, then id1, id2 and the kind bit. Ids are below
// 2^31 (at most 2^30 boxes, so fewer than 2^31 elements), so 31 bits each.
struct HeapEntry {
  std::uint64_t hi;
  std::uint64_t lo;
  // Node pair: the two nodes. Candidate of a block: the block in a.
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t skip;     // candidate put back after failing the overlap test
  std::uint8_t dynamic;  // node pair of the dynamic tree (a group's partners)
  std::uint8_t block;    // candidate standing for the head of a candidate block (in a)

  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  static HeapEntry node_pair(std::int64_t lower_bound, std::uint32_t id1, std::uint32_t id2, std::uint32_t x,
                             std::uint32_t y, bool dynamic) noexcept {
    return {key_hi(lower_bound), key_lo(id1, id2, false), x, y, 0, static_cast<std::uint8_t>(dynamic), 0};
  }
  static HeapEntry block_head(std::int64_t dist, std::uint32_t e1, std::uint32_t e2, std::uint32_t block) noexcept {
    return {key_hi(dist), key_lo(e1, e2, true), block, 0, 0, 0, 1};
  }

  bool is_candidate() const noexcept { return (lo & 1) != 0; }
  std::uint32_t id1() const noexcept { return static_cast<std::uint32_t>(lo >> 33); }
  std::uint32_t id2() const noexcept { return static_cast<std::uint32_t>(lo >> 1) & 0x7FFFFFFFu; }
  // A candidate's new key (a block moving on to its next candidate).
  void set_candidate(std::int64_t dist, std::uint32_t e1, std::uint32_t e2) noexcept {
    hi = key_hi(dist);
    lo = key_lo(e1, e2, true);
  }

 private:
  static std::uint64_t key_hi(std::int64_t dist) noexcept { return static_cast<std::uint64_t>(dist) ^ kSignBit; }
  static std::uint64_t key_lo(std::uint32_t id1, std::uint32_t id2, bool candidate) noexcept {
    return std::uint64_t{id1} << 33 | std::uint64_t{id2} << 1 | std::uint64_t{candidate};
  }
};

// Candidates found together (by one opening of two leaves) wait in a block,
// sorted, and only the block's smallest live candidate sits in the heap.
// The heap yields candidates in exactly the same order as if each had its
// own entry; candidates whose elements merged meanwhile are passed over
// where they would have been dropped.
struct PairRec {
  std::int64_t dist;
  std::uint32_t e1;
  std::uint32_t e2;
};
inline bool rec_before(const PairRec& x, const PairRec& y) noexcept {
  if (x.dist != y.dist) return x.dist < y.dist;
  if (x.e1 != y.e1) return x.e1 < y.e1;
  return x.e2 < y.e2;
}

// Heap order by (dist, id1, id2, kind). Entries put back come after all
// others; they wait in a heap of their own, so no comparison meets both.
inline bool before(const HeapEntry& x, const HeapEntry& y) noexcept {
  if (x.hi != y.hi) return x.hi < y.hi;
  return x.lo < y.lo;
}

// A 4-ary min-heap: half the depth of a binary heap, and the four children
// of a node share two cache lines.
class MinHeap {
 public:
  bool empty() const noexcept { return v_.empty(); }
  std::size_t size() const noexcept { return v_.size(); }
  const HeapEntry& top() const noexcept { return v_.front(); }

  void push(const HeapEntry& e) {
    v_.push_back(e);
    std::size_t i = v_.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!before(e, v_[parent])) break;
      v_[i] = v_[parent];
      i = parent;
    }
    v_[i] = e;
  }

  // Keeps the entries for which keep(entry) is true (it may raise an
  // entry's key) and restores the heap order.
  template <class Keep>
  void filter(Keep&& keep) {
    std::size_t out = 0;
    for (HeapEntry& e : v_) {
      if (keep(e)) v_[out++] = e;
    }
    v_.resize(out);
    if (out < 2) return;
    for (std::size_t i = (out - 2) / 4 + 1; i-- > 0;) sift_down(i, v_[i]);
  }

  HeapEntry pop() {
    const HeapEntry out = v_.front();
    const HeapEntry last = v_.back();
    v_.pop_back();
    if (!v_.empty()) sift_down(0, last);
    return out;
  }

 private:
  // Places e at position i or below, moving smaller children up.
  void sift_down(std::size_t i, const HeapEntry e) {
    const std::size_t n = v_.size();
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      // The first smallest child (ties go to the left).
      std::size_t best = first;
      if (first + 4 <= n) {
        const std::size_t l = before(v_[first + 1], v_[first]) ? first + 1 : first;
        const std::size_t r = before(v_[first + 3], v_[first + 2]) ? first + 3 : first + 2;
        best = before(v_[r], v_[l]) ? r : l;
      } else {
        for (std::size_t c = first + 1; c < n; ++c) {
          if (before(v_[c], v_[best])) best = c;
        }
      }
      if (!before(v_[best], e)) break;
      v_[i] = v_[best];
      i = best;
    }
    v_[i] = e;
  }

  std::vector<HeapEntry> v_;
};

// The grouping's heap as three heaps. Candidates put back sort after
// everything else and wait in their own heap. Of the rest, entries that sort
// before everything pending go to a small hot heap, the others to the cold
// one; popping takes the smaller of the two tops. Most node pairs are opened
// right after they are made, so they never touch the large cold heap.
class SplitHeap {
 public:
  enum Source : std::uint8_t { kHot, kCold, kDeferred };

  bool empty() const noexcept { return hot_.empty() && cold_.empty() && deferred_.empty(); }
  std::size_t size_of(Source s) const noexcept { return heap(s).size(); }

  void push(const HeapEntry& e) {
    if (e.skip != 0) {
      deferred_.push(e);
    } else if (!cold_.empty() && before(e, cold_.top())) {
      hot_.push(e);
    } else {
      cold_.push(e);
    }
  }

  HeapEntry pop(Source& from) {
    if (hot_.empty() && cold_.empty()) {
      from = kDeferred;
    } else if (cold_.empty() || (!hot_.empty() && before(hot_.top(), cold_.top()))) {
      from = kHot;
    } else {
      from = kCold;
    }
    return heap(from).pop();
  }

  template <class Keep>
  void filter(Source s, Keep&& keep) {
    heap(s).filter(keep);
  }

 private:
  MinHeap& heap(Source s) noexcept { return s == kHot ? hot_ : s == kCold ? cold_ : deferred_; }
  const MinHeap& heap(Source s) const noexcept { return s == kHot ? hot_ : s == kCold ? cold_ : deferred_; }

  MinHeap hot_;
  MinHeap cold_;
  MinHeap deferred_;
};

class ReferenceGrouper {
 public:
  ReferenceGrouper(std::span<const Rect> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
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
      if (from != SplitHeap::kHot && is_stale(e) && ++stale_pops_[from] * 16 >= heap_.size_of(from)) compact(from);
      if (!e.is_candidate()) {
        if (yields_nothing(e)) continue;
        expand(e);
        continue;
      }
      if (e.block != 0) {
        // The block's head, live when it was put in the heap.
        const std::uint32_t b = e.a;
        ++block_pos_[b];
        if (done_[e.id1()] == 0 && done_[e.id2()] == 0) handle_pair(e);
        requeue_block(b);
        continue;
      }
      if (done_[e.id1()] == 0 && done_[e.id2()] == 0) handle_pair(e);
    }
    if (exhausted_) return std::nullopt;
    return std::move(plan_);
  }

  // Heap entries pushed so far, as the work budget counts them.
  std::size_t pushes() const noexcept { return pushes_;
  }

 private:
  void push(const HeapEntry& e) {
    if (++pushes_ > budget_) {
      exhausted_ = true;
      return;
    }
    heap_.push(e);
  }

  static std::uint32_t u32(std::size_t v) noexcept { return static_cast<std::uint32_t>(v); }

  // A live candidate at the top of the heap: put back when its union box
  // strictly overlaps a third live element (unless it was put back before),
  // else merged.
  void handle_pair(HeapEntry e) {
    if (e.skip == 0 && blocked(e.id1(), e.id2())) {
      e.skip = 1;
      e.block = 0;
      e.a = 0;
      push(e);
      return;
    }
    merge(e.id1(), e.id2());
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

  // Starts a block from the candidates gathered in pending_.
  void flush_block() {
    if (pending_.empty()) return;
    if (pushes_ + pending_.size() > budget_) {
      exhausted_ = true;
      pending_.clear();
      return;
    }
    pushes_ += pending_.size() - 1;  // the head's entry counts in push()
    std::sort(pending_.begin(), pending_.end(), rec_before);
    const auto b = u32(block_begin_.size());
    block_begin_.push_back(recs_.size());
    block_len_.push_back(static_cast<std::uint8_t>(pending_.size()));
    block_pos_.push_back(0);
    recs_.insert(recs_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    const PairRec& head = recs_[block_begin_[b]];
    push(HeapEntry::block_head(head.dist, head.e1, head.e2, b));
  }

  // Puts the block's next live candidate in the heap, or frees the block.
  void requeue_block(std::uint32_t b) {
    const PairRec* recs = &recs_[block_begin_[b]];
    std::uint8_t pos = block_pos_[b];
    while (pos < block_len_[b] && (done_[recs[pos].e1] != 0 || done_[recs[pos].e2] != 0)) ++pos;
    block_pos_[b] = pos;
    if (pos == block_len_[b]) return;
    heap_.push(HeapEntry::block_head(recs[pos].dist, recs[pos].e1, recs[pos].e2, b));
  }

  // A node pair none of whose expansions can push a candidate, now or later:
  // a group's pairs once the group is merged (every candidate of its pairs
  // holds it), or static nodes without two live boxes between them. Dropping
  // such an entry changes nothing but the work done.
  bool yields_nothing(const HeapEntry& e) const noexcept {
    if (e.dynamic != 0) return done_[e.id1()] != 0;
    return static_nodes_dead(e.a, e.b);
  }
  // An entry that will do nothing when it comes out of the heap.
  bool is_stale(const HeapEntry& e) const noexcept {
    if (!e.is_candidate()) return yields_nothing(e);
    return done_[e.id1()] != 0 || done_[e.id2()] != 0;
  }

  // Most entries of the large heap wait there until their elements have
  // long merged. When popping them has cost a sixteenth of the heap's size,
  // one sweep drops every stale entry (and moves each block on to its next
  // live candidate), which costs less than popping them one by one. The
  // order in which live entries come out is unchanged.
  void compact(SplitHeap::Source from) {
    stale_pops_[from] = 0;
    heap_.filter(from, [this](HeapEntry& e) {
      if (!e.is_candidate()) return !yields_nothing(e);
      if (e.block == 0) return done_[e.id1()] == 0 && done_[e.id2()] == 0;
      if (done_[e.id1()] == 0 && done_[e.id2()] == 0) return true;
      const std::uint32_t b = e.a;
      const PairRec* recs = &recs_[block_begin_[b]];
      std::uint8_t pos = block_pos_[b];
      while (pos < block_len_[b] && (done_[recs[pos].e1] != 0 || done_[recs[pos].e2] != 0)) ++pos;
      block_pos_[b] = pos;
      if (pos == block_len_[b]) return false;
      e.set_candidate(recs[pos].dist, recs[pos].e1, recs[pos].e2);
      return true;
    });
  }

  bool static_nodes_dead(std::size_t x, std::size_t y) const noexcept {
    return x == y ? static_live_[x] < 2 : static_live_[x] == 0 || static_live_[y] == 0;
  }

  void push_pair(std::int64_t dist, std::size_t e1, std::size_t e2) { pending_.push_back({dist, u32(e1), u32(e2)}); }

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
    push(HeapEntry::node_pair(calc_dist_lower_bound(sx, sy), u32(id1), u32(id2), u32(x), u32(y), false));
  }

  void new_group_other(std::size_t g, std::size_t x, std::size_t y) {
    const NodeStats& sx = dynamic_.nodes[x].stats;
    const NodeStats& sy = dynamic_.nodes[y].stats;
    push(HeapEntry::node_pair(calc_dist_lower_bound(sx, sy), u32(g), u32(sy.min_py_id), u32(x), u32(y), true));
  }

  void expand(const HeapEntry& e) {
    const std::vector<SpatialNode>& nodes = e.dynamic != 0 ? dynamic_.nodes : static_nodes_;
    const std::size_t a = e.a, b = e.b;
    const SpatialNode& na = nodes[a];
    const SpatialNode& nb = nodes[b];
    if (na.is_leaf() && nb.is_leaf()) {
      if (e.dynamic != 0) {
        leaf_group_other(e.id1(), a, nb);
      } else {
        leaf_initial(a, b, na, nb);
      }
      flush_block();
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
    const std::size_t g = e.id1();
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
  std::vector<PairRec> pending_;
  // Blocks: their candidates are recs_[block_begin_, + block_len_), the
  // next one to offer at block_pos_.
  std::vector<PairRec> recs_;
  std::vector<std::size_t> block_begin_;
  std::vector<std::uint8_t> block_len_;
  std::vector<std::uint8_t> block_pos_;
  MergePlan plan_;
};

}  // namespace reference_grouper

// The reference's plan of `boxes` without a work budget, and the number of
// heap entries it pushed: the smallest budget with which the grouping must
// still finish.
struct ReferenceRun {
  std::optional<analysis::MergePlan> plan;
  std::size_t pushes = 0;
};

inline ReferenceRun reference_plan(const std::vector<Rect>& boxes) {
  if (boxes.empty()) return {analysis::MergePlan{}, 0};
  reference_grouper::ReferenceGrouper g(boxes, std::numeric_limits<std::size_t>::max());
  ReferenceRun out;
  out.plan = g.run();
  out.pushes = g.pushes();
  return out;
}

}  // namespace quarnel::testing
