#include "quarnel/layout/plane.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quarnel {
namespace layout::detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Position of a box centre on a 65536-step axis between lo and hi; NaN and
// everything at or below lo give 0, everything at or above hi 65535.
std::uint32_t hilbert_axis(double c, double lo, double hi) noexcept {
  if (!(hi > lo)) return 0;
  const double t = (c - lo) / (hi - lo) * 65535.0;
  if (!(t > 0.0)) return 0;
  if (t >= 65535.0) return 65535;
  return static_cast<std::uint32_t>(t);
}

// Distance along the Hilbert curve of order 16 (the classic rotate-and-fold
// formulation).
std::uint64_t hilbert_d(std::uint32_t x, std::uint32_t y) noexcept {
  constexpr std::uint32_t n = 1u << 16;
  std::uint64_t d = 0;
  for (std::uint32_t s = n / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) != 0 ? 1u : 0u;
    const std::uint32_t ry = (y & s) != 0 ? 1u : 0u;
    d += std::uint64_t{s} * s * ((3u * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = n - 1 - x;
        y = n - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// Widens a node box by a child box. A NaN bound makes the node unbounded on
// that side, since NaN never rejects a hit.
void widen(Rect& node, const Rect& b) noexcept {
  node[0] = std::isnan(b[0]) ? -kInf : std::min(node[0], b[0]);
  node[1] = std::isnan(b[1]) ? -kInf : std::min(node[1], b[1]);
  node[2] = std::isnan(b[2]) ? kInf : std::max(node[2], b[2]);
  node[3] = std::isnan(b[3]) ? kInf : std::max(node[3], b[3]);
}

}  // namespace

PackedRTree::PackedRTree(const std::vector<Rect>& boxes) : num_items_(boxes.size()) {
  const std::size_t n = num_items_;
  // Order the items along the Hilbert curve of their box centres.
  double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
  std::vector<std::pair<double, double>> centres(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& b = boxes[i];
    const double cx = (b[0] + b[2]) * 0.5, cy = (b[1] + b[3]) * 0.5;
    centres[i] = {cx, cy};
    if (std::isfinite(cx)) {
      lo_x = std::min(lo_x, cx);
      hi_x = std::max(hi_x, cx);
    }
    if (std::isfinite(cy)) {
      lo_y = std::min(lo_y, cy);
      hi_y = std::max(hi_y, cy);
    }
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto hx = hilbert_axis(centres[i].first, lo_x, hi_x);
    const auto hy = hilbert_axis(centres[i].second, lo_y, hi_y);
    order[i] = {hilbert_d(hx, hy), i};
  }
  std::sort(order.begin(), order.end());

  // Count the nodes level by level.
  std::size_t total = n, level_size = n;
  level_ends_.push_back(n);
  while (level_size > 1) {
    level_size = (level_size + kNodeSize - 1) / kNodeSize;
    total += level_size;
    level_ends_.push_back(total);
  }
  boxes_.resize(total);
  index_.resize(total);
  live_.assign(total, 0);
  item_slot_.resize(n);
  for (std::size_t slot = 0; slot < n; ++slot) {
    const std::size_t item = order[slot].second;
    boxes_[slot] = boxes[item];
    index_[slot] = item;
    live_[slot] = 1;
    item_slot_[item] = slot;
  }
  std::size_t level_start = 0;
  std::size_t out = n;
  for (std::size_t l = 0; l + 1 < level_ends_.size(); ++l) {
    const std::size_t level_end = level_ends_[l];
    for (std::size_t first = level_start; first < level_end; first += kNodeSize) {
      Rect node = {kInf, kInf, -kInf, -kInf};
      std::uint32_t live = 0;
      const std::size_t last = std::min(first + kNodeSize, level_end);
      for (std::size_t c = first; c < last; ++c) {
        widen(node, boxes_[c]);
        live += live_[c];
      }
      boxes_[out] = node;
      index_[out] = first;
      live_[out] = live;
      ++out;
    }
    level_start = level_end;
  }
}

void PackedRTree::mark_dead(std::size_t item) noexcept {
  std::size_t pos = item_slot_[item];
  if (live_[pos] == 0) return;
  std::size_t level_start = 0;
  for (std::size_t l = 0; l < level_ends_.size(); ++l) {
    --live_[pos];
    if (l + 1 == level_ends_.size()) break;
    pos = level_ends_[l] + (pos - level_start) / kNodeSize;
    level_start = level_ends_[l];
  }
}

}  // namespace layout::detail

// ---- PlaneIndex ----

void PlaneIndex::extend(std::vector<Rect> boxes) {
  if (boxes.empty()) return;
  const bool fresh = bboxes_.empty() && !static_tree_ && dynamic_tree_.empty();
  const std::size_t first = bboxes_.size();
  bboxes_.insert(bboxes_.end(), boxes.begin(), boxes.end());
  alive_.resize(bboxes_.size(), 1);
  alive_count_ += boxes.size();
  if (fresh) {
    static_tree_.emplace(boxes);
    static_count_ = boxes.size();
    static_search_stack_ = {};
    static_search_stack_.reserve(static_tree_->num_nodes());
    return;
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) dynamic_tree_.insert(first + i, boxes[i]);
}

void PlaneIndex::add(const Rect& box) {
  const std::size_t id = bboxes_.size();
  bboxes_.push_back(box);
  alive_.push_back(1);
  ++alive_count_;
  recent_.push_back(id);
  if (recent_.size() <= kRecentItems) return;
  for (const std::size_t r : recent_) dynamic_tree_.insert(r, bboxes_[r]);
  recent_.clear();
}

bool PlaneIndex::remove_by_id(std::size_t id) {
  if (id >= alive_.size() || alive_[id] == 0) return false;
  alive_[id] = 0;
  if (alive_count_ > 0) --alive_count_;
  if (id < static_count_) {
    static_tree_->mark_dead(id);
    return true;
  }
  if (const auto it = std::find(recent_.begin(), recent_.end(), id); it != recent_.end()) {
    *it = recent_.back();
    recent_.pop_back();
    return true;
  }
  return dynamic_tree_.remove(id, bboxes_[id]);
}

}  // namespace quarnel
