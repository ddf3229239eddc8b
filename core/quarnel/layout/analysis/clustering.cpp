#include "quarnel/layout/analysis/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quarnel/layout/analysis/distance.hpp"
#include "quarnel/layout/analysis/spatial_tree.hpp"
#include "quarnel/limits.hpp"
#include "quarnel/layout/plane.hpp"

namespace quarnel::analysis {

std::size_t grouping_work_budget(std::size_t /*n*/) noexcept { return limits::kMaxGroupingHeapEntries; }

std::size_t grouping_overlap_budget() noexcept { return limits::kMaxGroupingOverlapEntries; }

namespace {

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// The order key of a heap entry, (distance, id1, id2, kind) with node pairs
// before candidates, packed into two words compared as unsigned numbers: the
// distance key with its sign bit flipped, then id1, id2 and the kind bit.
// Ids equal element indices throughout the grouping and are below 2^31 (at
// most 2^30 boxes, so fewer than 2^31 elements), so 31 bits each. A
// candidate put back needs nothing but its key.
struct Key {
  std::uint64_t hi;
  std::uint64_t lo;

  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  static Key of(std::int64_t dist, std::uint32_t id1, std::uint32_t id2, bool candidate) noexcept {
    return {static_cast<std::uint64_t>(dist) ^ kSignBit,
            std::uint64_t{id1} << 33 | std::uint64_t{id2} << 1 | std::uint64_t{candidate}};
  }

  bool is_candidate() const noexcept { return (lo & 1) != 0; }
  std::uint32_t id1() const noexcept { return static_cast<std::uint32_t>(lo >> 33); }
  std::uint32_t id2() const noexcept { return static_cast<std::uint32_t>(lo >> 1) & 0x7FFFFFFFu; }
};

bool before(const Key& x, const Key& y) noexcept {
  if (x.hi != y.hi) return x.hi < y.hi;
  return x.lo < y.lo;
}

// An entry not put back: an unopened node pair (its two nodes) or the
// smallest live candidate of a block. The tree or the block is told apart
// by id1: only a group's entries carry a group there.
//
// Candidates found together (by one opening of two leaves) form a block of
// which only the smallest live candidate sits in the heap; the block's next
// candidate is looked for when that one comes out. Most blocks are still
// waiting when the last merge is made, so a block starts as nothing but its
// entry, whose nodes say which candidates it holds: a pair of static leaves
// (the same leaf twice for the pairs inside one), or a group with the
// dynamic node of its partners and how many elements existed then (the node
// may have grown since, but never loses an element, and elements are
// numbered in the order they are made). The heap yields candidates in
// exactly the same order as if each had its own entry.
struct HeapEntry {
  Key key;
  std::uint32_t a;
  std::uint32_t b;
};

bool before(const HeapEntry& x, const HeapEntry& y) noexcept { return before(x.key, y.key); }

// A 4-ary min-heap: half the depth of a binary heap, and the four children
// of a node share at most two cache lines.
template <class T>
class MinHeap {
 public:
  bool empty() const noexcept { return v_.empty(); }
  std::size_t size() const noexcept { return v_.size(); }
  const T& top() const noexcept { return v_.front(); }

  void push(const T& e) {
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
    for (T& e : v_) {
      if (keep(e)) v_[out++] = e;
    }
    v_.resize(out);
    if (out < 2) return;
    for (std::size_t i = (out - 2) / 4 + 1; i-- > 0;) sift_down(i, v_[i]);
  }

  T pop() {
    const T out = v_.front();
    const T last = v_.back();
    v_.pop_back();
    if (!v_.empty()) sift_down(0, last);
    return out;
  }

 private:
  // Places e at position i or below, moving smaller children up.
  void sift_down(std::size_t i, const T e) {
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

  std::vector<T> v_;
};

// The grouping's heap as three heaps and a slot in front of them.
// Candidates put back sort after everything else and wait in their own
// heap. Of the rest, entries that sort before everything pending go to a
// small hot heap, the others to the cold one; popping takes the smaller of
// the two tops. Most node pairs are opened right after they are made, so
// they never touch the large cold heap; and the smallest entry made since
// the last pop, when it sorts before both tops, waits in the front slot and
// comes out next without entering a heap.
class SplitHeap {
 public:
  enum Source : std::uint8_t { kHot, kCold, kDeferred };

  bool empty() const noexcept { return !has_front_ && hot_.empty() && cold_.empty() && deferred_.empty(); }
  std::size_t size_of(Source s) const noexcept {
    return s == kHot ? hot_.size() : s == kCold ? cold_.size() : deferred_.size();
  }

  void push(const HeapEntry& e) {
    if (has_front_) {
      if (!before(e, front_)) {
        push_behind(e);
        return;
      }
      // The old front still sorts before everything in the heaps.
      hot_.push(front_);
      front_ = e;
      return;
    }
    if ((hot_.empty() || before(e, hot_.top())) && (cold_.empty() || before(e, cold_.top()))) {
      front_ = e;
      has_front_ = true;
      return;
    }
    push_behind(e);
  }
  void push_deferred(const Key& k) { deferred_.push(k); }

  // The smallest entry; a candidate put back comes with no nodes.
  HeapEntry pop(Source& from) {
    if (has_front_) {
      has_front_ = false;
      from = kHot;
      return front_;
    }
    if (hot_.empty() && cold_.empty()) {
      from = kDeferred;
      return {deferred_.pop(), 0, 0};
    }
    if (cold_.empty() || (!hot_.empty() && before(hot_.top(), cold_.top()))) {
      from = kHot;
      return hot_.pop();
    }
    from = kCold;
    return cold_.pop();
  }

  // Sweeps the cold heap; keep may move an entry's key on.
  template <class Keep>
  void filter_cold(Keep&& keep) {
    cold_.filter(keep);
  }
  // Sweeps the heap of candidates put back.
  template <class Keep>
  void filter_deferred(Keep&& keep) {
    deferred_.filter(keep);
  }

 private:
  void push_behind(const HeapEntry& e) {
    if (!cold_.empty() && before(e, cold_.top())) {
      hot_.push(e);
    } else {
      cold_.push(e);
    }
  }

  bool has_front_ = false;
  HeapEntry front_{};
  MinHeap<HeapEntry> hot_;
  MinHeap<HeapEntry> cold_;
  MinHeap<Key> deferred_;
};

class Grouper {
 public:
  Grouper(std::span<const Rect> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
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

// The heap entries a plan is sure to push when k of its boxes form one
// connected set of the overlap graph (two boxes are linked when they
// strictly overlap, as the plane's hit test has it, and neither has a NaN
// coordinate). A union box covers both of its boxes, so it overlaps whatever
// either overlaps, and a group overlaps everything its elements did: the
// set stays connected as its members merge, and loses at most one member a
// merge, only when two of its members merge. While it holds three or more,
// a candidate with one element in it always has a third live element
// overlapping its union (a member's other neighbour), so it is put back,
// and its members merge only once every other entry is spent, one merge at
// a time. By then every pair of live elements has been pushed as a
// candidate and put back: the k(k - 1)/2 pairs of the set, and after each
// merge that leaves it with v >= 3 members the v - 1 pairs of the new group,
// each pushed twice (2 (k - 1)^2 - 2 in all), plus for each such merge the
// group's own node pair and one leaf pair for every leaf (at most 8
// elements) holding one of those partners, plus the first node pair.
std::uint64_t entries_foreseen(std::uint64_t k) noexcept {
  if (k < 3) return 0;
  // 1 + 2 (k - 1)^2 - 2 + the sum over v = 3 .. k - 1 of 1 + ceil((v - 1) / 8),
  // with the sum of ceil(j / 8) over j = 1 .. m = 8q + r being
  // 4q(q + 1) + r(q + 1). k is at most 2^30, so nothing overflows.
  const std::uint64_t m = k - 2, q = m / 8, r = m % 8;
  return 2 * (k - 1) * (k - 1) - 1 + (k - 3) + 4 * q * (q + 1) + r * (q + 1) - 1;
}

// The work the pairs of the first level show before any heap entry is
// pushed: entries_foreseen of the largest connected set of overlapping
// boxes found, by a sweep with a union-find. The sweep stops once the
// set is large enough to pass `threshold`, or after `budget` box
// comparisons (each far cheaper than a heap entry), with what it has found:
// any connected set gives a valid bound.
std::uint64_t first_level_entries(std::span<const Rect> boxes, std::uint64_t threshold, std::uint64_t budget) {
  const std::size_t n = boxes.size();
  // With at most 8 elements the dynamic tree is one leaf, whose node pair
  // the bound would count twice; such pages are cheap anyway.
  if (n < 9 || entries_foreseen(n) <= threshold) return 0;
  // The smallest set that passes the threshold.
  std::uint64_t lo = 3, hi = n;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (entries_foreseen(mid) > threshold) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::uint64_t enough = lo;
  std::vector<std::uint32_t> order;
  order.reserve(n);
  // The sweep runs across the boxes' shorter side (lines of text are wide
  // and low), so that few boxes are open at a time.
  double extent[2] = {0, 0}, low[2] = {0, 0}, high[2] = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& b = boxes[i];
    // Boxes with a NaN coordinate take no part (a union ignores their NaN,
    // so it need not cover them), nor inverted ones, which the sweep's
    // window would not hold.
    if (!(b[0] <= b[2] && b[1] <= b[3])) continue;
    for (std::size_t a = 0; a < 2; ++a) {
      extent[a] += b[a + 2] - b[a];
      low[a] = order.empty() ? b[a] : std::fmin(low[a], b[a]);
      high[a] = order.empty() ? b[a + 2] : std::fmax(high[a], b[a + 2]);
    }
    order.push_back(static_cast<std::uint32_t>(i));
  }
  // Boxes open at a time, on average: their extent along the sweep over the
  // span swept (compared crosswise, without dividing).
  const std::size_t axis = extent[1] * (high[0] - low[0]) < extent[0] * (high[1] - low[1]) ? 1 : 0;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return boxes[a][axis] < boxes[b][axis]; });
  std::vector<std::uint32_t> parent(n), size(n, 1);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::uint64_t largest = 1, compared = 0;
  std::vector<std::uint32_t> active;
  for (const std::uint32_t i : order) {
    const Rect& bi = boxes[i];
    std::size_t kept = 0;
    for (const std::uint32_t j : active) {
      // Later boxes start at or right of this one: a box ending there is done.
      if (boxes[j][axis + 2] <= bi[axis]) continue;
      active[kept++] = j;
      if (++compared > budget) break;
      if (!plane_hit(bi, boxes[j])) continue;
      std::uint32_t ri = find(i), rj = find(j);
      if (ri == rj) continue;
      if (size[ri] < size[rj]) std::swap(ri, rj);
      parent[rj] = ri;
      size[ri] += size[rj];
      largest = std::max<std::uint64_t>(largest, size[ri]);
    }
    if (largest >= enough || compared > budget) break;
    active.resize(kept);
    active.push_back(i);
  }
  return entries_foreseen(largest);
}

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
  Grouper grouper(bboxes, budget);
  std::optional<MergePlan> plan = grouper.run();
  if (entries != nullptr) *entries = grouper.entries_pushed();
  return plan;
}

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

namespace {

std::vector<Rect> boxes_of(std::span<const TextGroupElement> elements) {
  std::vector<Rect> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.push_back(e.bbox());
  return out;
}

}  // namespace

LayoutVector<LTTextGroup> group_textboxes_exact_impl(LayoutVector<TextGroupElement> elements) {
  const auto plan = plan_textbox_merges(boxes_of(elements), std::numeric_limits<std::size_t>::max());
  return apply_merge_plan(std::move(elements), plan.value_or(MergePlan{}));
}

std::optional<LayoutVector<LTTextGroup>> group_textboxes_exact_owned(const LAParams& /*laparams*/,
                                                                    std::vector<TextBoxType>& boxes) {
  std::vector<Rect> rects;
  rects.reserve(boxes.size());
  for (const auto& b : boxes) rects.push_back(b.bbox());
  auto plan = plan_textbox_merges(rects, grouping_work_budget(boxes.size()), nullptr, grouping_overlap_budget());
  if (!plan) return std::nullopt;
  return apply_merge_plan(boxes, *plan);
}

LayoutVector<LTTextGroup> apply_merge_plan(std::vector<TextBoxType>& boxes, const MergePlan& plan) {
  LayoutVector<TextGroupElement> elements;
  elements.reserve(boxes.size());
  for (auto& b : boxes) elements.emplace_back(std::move(b));
  boxes.clear();
  return apply_merge_plan(std::move(elements), plan);
}

}  // namespace quarnel::analysis
