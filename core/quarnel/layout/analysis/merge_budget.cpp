// The merge planner's budgets and the sweep that foresees its work from the
// boxes' overlaps (merge_budget.hpp). The sweep runs once a page, before the
// plan; nothing here is on the plan's own path.
#include "quarnel/layout/analysis/merge_budget.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quarnel/layout/plane.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::analysis {

std::size_t grouping_work_budget() noexcept { return limits::kMaxGroupingHeapEntries; }

std::size_t grouping_overlap_budget() noexcept { return limits::kMaxGroupingOverlapEntries; }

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

}  // namespace quarnel::analysis
