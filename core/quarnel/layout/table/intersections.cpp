/*
 * Finds where vertical and horizontal edges meet by walking events sorted by height, then groups
 * the meeting pairs by point. edges_to_intersections splits and sorts the edges, and
 * bucket_params_for_edges lays buckets over the verticals' x range. bucket_index serves both to
 * file a vertical and to choose the buckets a horizontal searches, so both uses need the same
 * parameters. The result names edges by their position in the sorted stores, which it carries
 * along.
 */
#include "quarnel/layout/table/intersections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarnel/limits.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

namespace {

// The values are the order at equal height: add, query, remove. A vertical from 10 to 50 with
// y_tol 3 is active from 7 to 53, and a horizontal at exactly 7 or 53 still finds it.
enum class EventKind : std::uint8_t { kAddV = 0, kQueryH = 1, kRemoveV = 2 };

struct Event {
  double y;
  double x0;   // of the edge the event refers to
  double top;  // likewise
  std::uint32_t idx;
  EventKind kind;
};

// A meeting pair is stored, sorted and grouped: it costs more than a test.
constexpr std::uint64_t kPairCost = 4;

// The later keys break ties down to the index, so the outcome doesn't depend on how the unstable
// sort treats equal events.
bool event_less(const Event& a, const Event& b) noexcept {
  if (auto c = total_cmp(a.y, b.y); c != 0) return c < 0;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (auto c = total_cmp(a.x0, b.x0); c != 0) return c < 0;
  if (auto c = total_cmp(a.top, b.top); c != 0) return c < 0;
  return a.idx < b.idx;
}

// Saturating floor to an unsigned count; negative and NaN give 0.
std::size_t floor_to_size(double v) noexcept {
  if (!(v > 0)) return 0;
  const double f = std::floor(v);
  // The literal rounds to 2^64 as a double, the first value that no longer fits. Casting it would
  // be undefined, so it saturates here.
  if (f >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(f);
}

}  // namespace

std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> verticals, double x_tol) noexcept {
  if (verticals.empty()) return std::nullopt;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const EdgeObj& v : verticals) {
    lo = fmin_of(lo, v.x0);
    hi = fmax_of(hi, v.x0);
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  const double min_x = lo - x_tol;
  const double span = fmax_of((hi + x_tol) - min_x, 0.0);
  const double n = static_cast<double>(verticals.size());
  // With a tolerance, a bucket is twice as wide. Without one, the span is divided by the number of
  // verticals, but a bucket is at least 1 wide.
  double width = x_tol > 0 ? fmax_of(2.0 * x_tol, 0.000001) : fmax_of(span / n, 1.0);
  if (!std::isfinite(width)) return std::nullopt;
  std::size_t count = floor_to_size(span / width);
  // One more than the quotient, because a point at the far end falls into the bucket with that
  // index. A saturated count is left alone, as adding 1 would wrap it to 0.
  count = count == std::numeric_limits<std::size_t>::max() ? count : count + 1;
  // Wider buckets hold the same verticals for every query: a query covers
  // every bucket its padded range touches, so the tests see the same edges.
  const std::size_t cap = std::max<std::size_t>(
      1, std::min<std::size_t>(limits::kMaxIntersectionBuckets,
                               verticals.size() > limits::kMaxIntersectionBuckets ? limits::kMaxIntersectionBuckets
                                                                                   : 2 * verticals.size()));
  // Verticals at 10 and 106 with x_tol 3 give min_x 7, span 102 and width 6, hence 18 buckets. If
  // the cap is 4, the width becomes 102 / 3 = 34 and the count 4.
  if (count > cap) {
    if (cap == 1) {
      // Dividing by cap - 1 would divide by zero here. An infinite width puts every finite x into
      // bucket 0.
      width = std::numeric_limits<double>::infinity();
      count = 1;
    } else {
      width = span / static_cast<double>(cap - 1);
      // Rounding may leave one bucket too many; widen until it fits.
      while (floor_to_size(span / width) + 1 > cap) width = std::nextafter(width, std::numeric_limits<double>::infinity());
      count = floor_to_size(span / width) + 1;
    }
  }
  return BucketParams{count, min_x, width};
}

// Positions outside the range go to the first or last bucket, and NaN to the first. With min_x 7,
// width 34 and 4 buckets, 50 gives 1, while 500 gives 14 and is cut to 3. The count must be at
// least 1, or count - 1 would wrap.
std::size_t bucket_index(double x, const BucketParams& p) noexcept {
  if (x <= p.min_x) return 0;
  const double r = std::floor((x - p.min_x) / p.width);
  if (!std::isfinite(r) || r < 0) return 0;
  const std::size_t i = r >= 18446744073709551615.0 ? std::numeric_limits<std::size_t>::max()
                                                     : static_cast<std::size_t>(r);
  return std::min(i, p.count - 1);
}

Result<Intersections> edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol,
                                             WorkBudget& budget) {
  Intersections out;
  auto& vs = out.store.v;
  auto& hs = out.store.h;
  // Edges without an orientation are left out of both stores.
  for (const EdgeObj& e : edges) {
    if (e.orientation == Orientation::kVertical)
      vs.push_back(e);
    else if (e.orientation == Orientation::kHorizontal)
      hs.push_back(e);
  }
  std::stable_sort(vs.begin(), vs.end(), [](const EdgeObj& a, const EdgeObj& b) {
    if (auto c = total_cmp(a.x0, b.x0); c != 0) return c < 0;
    return total_less(a.top, b.top);
  });
  std::stable_sort(hs.begin(), hs.end(), [](const EdgeObj& a, const EdgeObj& b) {
    if (auto c = total_cmp(a.top, b.top); c != 0) return c < 0;
    return total_less(a.x0, b.x0);
  });
  // Edge indices are 32 bits wide, and UINT32_MAX itself is reserved below to mark an inactive
  // vertical.
  if (vs.size() > UINT32_MAX || hs.size() > UINT32_MAX) return fail(budget.error());
  const auto params = bucket_params_for_edges(vs, x_tol);
  // This one entry is valid for a result without points, so the early return needs nothing more.
  out.offsets.push_back(0);
  if (!params || hs.empty()) return out;

  std::vector<Event> events;
  events.reserve(2 * vs.size() + hs.size());
  for (std::uint32_t i = 0; i < vs.size(); ++i) {
    // The whole vertical tolerance is put on the vertical's extent, while horizontals are queried
    // at their own height.
    events.push_back({vs[i].top - y_tol, vs[i].x0, vs[i].top, i, EventKind::kAddV});
    events.push_back({vs[i].bottom + y_tol, vs[i].x0, vs[i].top, i, EventKind::kRemoveV});
  }
  for (std::uint32_t j = 0; j < hs.size(); ++j) events.push_back({hs[j].top, hs[j].x0, hs[j].top, j, EventKind::kQueryH});
  std::sort(events.begin(), events.end(), event_less);

  // Active verticals per bucket; a removal swaps the last entry into the hole.
  std::vector<std::vector<std::uint32_t>> buckets(params->count);
  constexpr std::uint32_t kInactive = UINT32_MAX;
  std::vector<std::uint32_t> slot(vs.size(), kInactive);
  std::vector<std::uint32_t> bucket_of(vs.size(), 0);
  struct Pair {
    std::uint32_t v;
    std::uint32_t h;
  };
  std::vector<Pair> pairs;
  for (const Event& ev : events) {
    switch (ev.kind) {
      case EventKind::kAddV: {
        const auto b = static_cast<std::uint32_t>(bucket_index(vs[ev.idx].x0, *params));
        bucket_of[ev.idx] = b;
        slot[ev.idx] = static_cast<std::uint32_t>(buckets[b].size());
        buckets[b].push_back(ev.idx);
        break;
      }
      case EventKind::kRemoveV: {
        const std::uint32_t s = slot[ev.idx];
        // If the padded bottom lies above the padded top, the removal is sorted ahead of the add
        // and has nothing to take out yet.
        if (s == kInactive) break;
        auto& list = buckets[bucket_of[ev.idx]];
        list[s] = list.back();
        // The moved entry's slot is updated before the removed one is reset. When both are the
        // same edge, the reset has to win.
        slot[list[s]] = s;
        list.pop_back();
        slot[ev.idx] = kInactive;
        break;
      }
      case EventKind::kQueryH: {
        const EdgeObj& h = hs[ev.idx];
        const double x_min = h.x0 - x_tol;
        const double x_max = h.x1 + x_tol;
        const std::size_t a = bucket_index(x_min, *params);
        const std::size_t b = bucket_index(x_max, *params);
        // Walking empty buckets costs too: one unit per 64 visited.
        if (!budget.charge((std::max(a, b) - std::min(a, b)) / 64 + 1)) return fail(budget.error());
        // Taking the smaller and larger index keeps the loop bounded when x_max is below x_min.
        for (std::size_t k = std::min(a, b); k <= std::max(a, b); ++k) {
          for (std::uint32_t vi : buckets[k]) {
            const EdgeObj& v = vs[vi];
            if (v.top <= h.top + y_tol && h.top - y_tol <= v.bottom && x_min <= v.x0 && v.x0 <= x_max) {
              if (!budget.charge(kPairCost)) return fail(budget.error());
              pairs.push_back({vi, ev.idx});
            }
          }
        }
        break;
      }
    }
  }
  // The stores are sorted by x0 and by top, so equal coordinates sit in runs
  // and a run's first position ranks the coordinate: sorting by (x rank,
  // y rank, v, h) orders the pairs by point, then by (v, h).
  std::vector<std::uint32_t> x_rank(vs.size()), y_rank(hs.size());
  // Sorted x0 values 10 10 25 get the ranks 0 0 2: ranks may skip numbers, as only their order and
  // equality count.
  for (std::uint32_t i = 0; i < vs.size(); ++i)
    x_rank[i] = i > 0 && total_equal(vs[i].x0, vs[i - 1].x0) ? x_rank[i - 1] : i;
  for (std::uint32_t j = 0; j < hs.size(); ++j)
    y_rank[j] = j > 0 && total_equal(hs[j].top, hs[j - 1].top) ? y_rank[j - 1] : j;
  // Packs four 32-bit fields into one integer, so a single comparison orders by all of them in
  // turn.
  auto key = [&](const Pair& p) {
    return (static_cast<unsigned __int128>(x_rank[p.v]) << 96) | (static_cast<unsigned __int128>(y_rank[p.h]) << 64) |
           (static_cast<unsigned __int128>(p.v) << 32) | p.h;
  };
  std::sort(pairs.begin(), pairs.end(), [&](const Pair& p, const Pair& q) { return key(p) < key(q); });
  out.v_ids.reserve(pairs.size());
  out.h_ids.reserve(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = pairs[k];
    if (k == 0 || x_rank[p.v] != x_rank[pairs[k - 1].v] || y_rank[p.h] != y_rank[pairs[k - 1].h]) {
      out.points.push_back(PointKey{vs[p.v].x0, hs[p.h].top});
      // The last offset is a placeholder, filled with the start of the next point or, after the
      // loop, with the total. Groups of 2 and 3 pairs give 0, 2, 5.
      out.offsets.back() = static_cast<std::uint32_t>(k);
      out.offsets.push_back(0);
    }
    out.v_ids.push_back(p.v);
    out.h_ids.push_back(p.h);
  }
  out.offsets.back() = static_cast<std::uint32_t>(pairs.size());
  return out;
}

}  // namespace quarnel::table
