// The heap of the merge planner (merge_planner.cpp): its entries and the
// heap it pops. That heap is split so that the many entries that come out
// soon after they are made never touch the large heap of those that wait;
// entries come out in the order of a single heap in which candidates put
// back sort after every other entry. Keys compare as two unsigned words, so
// the order is strict and total whatever the boxes (NaN included). Only the
// planner uses this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarnel::analysis::detail {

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

inline bool before(const Key& x, const Key& y) noexcept {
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

inline bool before(const HeapEntry& x, const HeapEntry& y) noexcept { return before(x.key, y.key); }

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

}  // namespace quarnel::analysis::detail
