// Plane: a spatial index of items with axis-aligned boxes. It answers which
// live items strictly overlap a rectangle (find) and whether any live item
// that strictly overlaps a rectangle passes a caller's test
// (any_with_indices, which stops at the first).
//
// An item's position in insertion order is its id for the life of the plane.
// The first non-empty batch given to a fresh plane is bulk-loaded into a
// packed Hilbert R-tree (16 entries a node) that never changes; every later
// item goes into an R*-tree. Items added one by one first wait in a short
// list that queries scan, and move into the R*-tree together when it
// overflows: an item added and removed soon after (a group that is merged
// again) never costs a tree insertion and removal. Removal clears a per-item
// flag (and takes a later item out of the list or the R*-tree); nothing ever
// leaves the item list.
//
// Boxes are stored as given, not normalised. An item is hit by a query when
// none of qx0 >= bx1, bx0 >= qx1, qy0 >= by1, by0 >= qy1 holds: boxes that
// only touch are not hits, and a NaN coordinate never rejects. Both trees
// are pre-filters that can never lose such a hit, whatever the orientation
// of boxes or query and whatever NaN or infinite coordinates they hold.
//
// Not shared between threads. find only reads; any_with_indices uses a
// scratch stack kept in the plane and allocates nothing while it walks the
// packed tree.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "quarnel/layout/component.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

// True when the item box b is hit by the query q (strict overlap, see above).
inline bool plane_hit(const Rect& q, const Rect& b) noexcept {
  return !(q[0] >= b[2] || b[0] >= q[2] || q[1] >= b[3] || b[1] >= q[3]);
}

namespace layout::detail {

// A non-owning reference to a callable bool(std::size_t).
class IdVisitor {
 public:
  template <class F>
  IdVisitor(F& f) noexcept  // NOLINT: implicit from any callable
      : obj_(&f), call_([](void* o, std::size_t id) { return static_cast<bool>((*static_cast<F*>(o))(id)); }) {}
  bool operator()(std::size_t id) const { return call_(obj_, id); }

 private:
  void* obj_;
  bool (*call_)(void*, std::size_t);
};

// The packed static R-tree. Boxes of all levels live in one array, level by
// level (items first, the root last); the children of a node are contiguous
// and each inner box carries where its children start. Each node also counts
// the live items below it, so walks skip subtrees whose items are all
// removed.
class PackedRTree {
 public:
  static constexpr std::size_t kNodeSize = 16;

  // Items are the positions 0 to boxes.size() - 1; boxes must not be empty.
  explicit PackedRTree(const std::vector<Rect>& boxes);

  std::size_t num_items() const noexcept { return num_items_; }
  std::size_t num_nodes() const noexcept { return boxes_.size(); }

  // Marks an item removed: it and the subtrees left without a live item are
  // skipped by later walks.
  void mark_dead(std::size_t item) noexcept;

  // Calls visit(item) for every live item whose box meets q, touching
  // counted; stops early when visit returns true (and then returns true).
  // stack is scratch space; its capacity is reused.
  template <class Visit>
  bool walk(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const;

 private:
  std::size_t num_items_ = 0;
  std::vector<Rect> boxes_;
  // For an item: its position; for an inner node: where its children start.
  std::vector<std::size_t> index_;
  // Live items below each node (0 or 1 for an item slot).
  std::vector<std::uint32_t> live_;
  // End of each level in boxes_, the items' level first.
  std::vector<std::size_t> level_ends_;
  // Slot of each item in the items' level.
  std::vector<std::size_t> item_slot_;
};

template <class Visit>
bool PackedRTree::walk(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const {
  stack.clear();
  std::size_t start = boxes_.size() - 1;  // the group that holds only the root
  for (;;) {
    // A group ends at the next 16 or at the end of its level.
    const auto level = std::upper_bound(level_ends_.begin(), level_ends_.end(), start);
    const std::size_t level_end = level == level_ends_.end() ? boxes_.size() : *level;
    const std::size_t end = std::min(start + kNodeSize, level_end);
    for (std::size_t pos = start; pos < end; ++pos) {
      if (live_[pos] == 0) continue;
      const Rect& b = boxes_[pos];
      // Entered unless clearly apart; a NaN bound never excludes.
      if (b[0] > q[2] || b[1] > q[3] || b[2] < q[0] || b[3] < q[1]) continue;
      if (pos >= num_items_) {
        stack.push_back(index_[pos]);
      } else if (visit(index_[pos])) {
        return true;
      }
    }
    if (stack.empty()) return false;
    start = stack.back();
    stack.pop_back();
  }
}

// The R*-tree of the items inserted after the first batch (Boost.Geometry).
class PlaneDynamicTree {
 public:
  PlaneDynamicTree();
  PlaneDynamicTree(PlaneDynamicTree&&) noexcept;
  PlaneDynamicTree& operator=(PlaneDynamicTree&&) noexcept;
  ~PlaneDynamicTree();

  bool empty() const noexcept;
  void insert(std::size_t id, const Rect& box);
  // True when the tree held the entry (id, box) and it was taken out.
  bool remove(std::size_t id, const Rect& box);
  // Calls visit(id) for every entry whose envelope meets the normalised
  // query, touching counted; stops when visit returns true.
  bool query(const Rect& q, IdVisitor visit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace layout::detail

// The non-generic part of Plane: boxes, flags and both trees, by position.
class PlaneIndex {
 public:
  PlaneIndex() = default;

  std::size_t size() const noexcept { return bboxes_.size(); }
  std::size_t alive_count() const noexcept { return alive_count_; }
  std::size_t static_count() const noexcept { return static_count_; }
  bool has_static_tree() const noexcept { return static_tree_.has_value(); }
  bool is_alive(std::size_t id) const noexcept { return id < alive_.size() && alive_[id] != 0; }
  const Rect& bbox(std::size_t id) const noexcept { return bboxes_[id]; }

  // A batch of boxes appended at positions size() onwards; the first
  // non-empty batch of a fresh index becomes the packed tree.
  void extend(std::vector<Rect> boxes);
  void add(const Rect& box);
  bool remove_by_id(std::size_t id);

  // visit(id) for every live hit: packed-tree hits first, then those of the
  // short list, then R*-tree hits.
  // Stops when visit returns true.
  template <class Visit>
  bool for_each_hit(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const;

  // Scratch stack of any_with_indices, sized when the packed tree is built.
  std::vector<std::size_t>& search_stack() noexcept { return static_search_stack_; }

 private:
  std::vector<Rect> bboxes_;
  std::vector<std::uint8_t> alive_;
  std::size_t alive_count_ = 0;
  std::optional<layout::detail::PackedRTree> static_tree_;
  std::size_t static_count_ = 0;
  layout::detail::PlaneDynamicTree dynamic_tree_;
  // Live items added one by one and not yet in the R*-tree.
  std::vector<std::size_t> recent_;
  // At most this many: scanning 32 boxes takes fewer instructions than one
  // R*-tree query.
  static constexpr std::size_t kRecentItems = 32;
  std::vector<std::size_t> static_search_stack_;
};

template <class Visit>
bool PlaneIndex::for_each_hit(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const {
  if (static_tree_) {
    const bool stopped = static_tree_->walk(q, stack, [&](std::size_t id) {
      return id < static_count_ && alive_[id] != 0 && plane_hit(q, bboxes_[id]) && visit(id);
    });
    if (stopped) return true;
  }
  for (const std::size_t id : recent_) {
    if (plane_hit(q, bboxes_[id]) && visit(id)) return true;
  }
  if (dynamic_tree_.empty()) return false;
  auto check = [&](std::size_t id) { return alive_[id] != 0 && plane_hit(q, bboxes_[id]) && visit(id); };
  return dynamic_tree_.query(q, check);
}

template <HasBBox T>
class Plane {
 public:
  Plane() = default;

  const std::vector<T>& seq() const noexcept { return seq_; }
  std::size_t size() const noexcept { return seq_.size(); }
  std::size_t alive_count() const noexcept { return index_.alive_count(); }
  std::size_t static_count() const noexcept { return index_.static_count(); }
  bool has_static_tree() const noexcept { return index_.has_static_tree(); }
  bool is_alive(std::size_t id) const noexcept { return index_.is_alive(id); }

  // Inserts a batch in order (see the header comment for where it goes).
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
  void extend(R&& objs) {
    std::vector<Rect> boxes;
    if constexpr (std::ranges::sized_range<R>) {
      boxes.reserve(std::ranges::size(objs));
      seq_.reserve(seq_.size() + std::ranges::size(objs));
    }
    for (auto&& o : objs) {
      seq_.push_back(std::forward<decltype(o)>(o));
      boxes.push_back(bbox_of(seq_.back()));
    }
    index_.extend(std::move(boxes));
  }

  void add(T obj) {
    const Rect b = bbox_of(obj);
    seq_.push_back(std::move(obj));
    index_.add(b);
  }

  // The live items that strictly overlap bbox, with their positions.
  std::vector<std::pair<std::size_t, const T*>> find_with_indices(const Rect& bbox) const {
    std::vector<std::pair<std::size_t, const T*>> out;
    out.reserve(16);
    std::vector<std::size_t> stack;
    index_.for_each_hit(bbox, stack, [&](std::size_t id) {
      out.emplace_back(id, &seq_[id]);
      return false;
    });
    return out;
  }

  std::vector<const T*> find(const Rect& bbox) const {
    std::vector<const T*> out;
    out.reserve(16);
    std::vector<std::size_t> stack;
    index_.for_each_hit(bbox, stack, [&](std::size_t id) {
      out.push_back(&seq_[id]);
      return false;
    });
    return out;
  }

  // True when a live item strictly overlapping bbox passes pred(item).
  template <class Pred>
  bool any_with_indices(const Rect& bbox, Pred&& pred) {
    return index_.for_each_hit(bbox, index_.search_stack(),
                               [&](std::size_t id) { return static_cast<bool>(pred(seq_[id])); });
  }

  // Removes the live item of lowest position equal to obj.
  bool remove(const T& obj)
    requires std::equality_comparable<T>
  {
    for (std::size_t i = 0; i < seq_.size(); ++i) {
      if (index_.is_alive(i) && seq_[i] == obj) return index_.remove_by_id(i);
    }
    return false;
  }

  bool remove_by_id(std::size_t id) { return index_.remove_by_id(id); }

 private:
  std::vector<T> seq_;
  PlaneIndex index_;
};

}  // namespace quarnel
