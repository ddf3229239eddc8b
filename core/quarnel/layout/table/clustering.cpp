/*
 * Chains nearby numbers into clusters and intersects or unites boxes. One function labels each
 * value with a cluster number, and the next turns those labels into groups of positions that a
 * caller can map back to its objects. The box functions share no state; the strict overlap test
 * builds on the plain one.
 */
#include "quarnel/layout/table/clustering.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

// Labels a sorted copy without repeats, then looks each input value up in it. With tolerance 1 the
// values 10, 10.5, 11.4 and 20 get 0, 0, 0 and 1: 10.5 + 1 reaches 11.4, but 11.4 + 1 does not
// reach 20.
std::vector<std::size_t> cluster_indices(std::span<const double> values, double tolerance) {
  std::vector<double> sorted(values.begin(), values.end());
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  if (sorted.size() >= 2) {
    // Exact repeats collapse; NaN and repeated infinities differ by NaN and stay.
    std::size_t kept = 1;
    for (std::size_t i = 1; i < sorted.size(); ++i)
      if (!(sorted[i] - sorted[kept - 1] == 0.0)) sorted[kept++] = sorted[i];
    sorted.resize(kept);
  }
  std::vector<std::size_t> cluster_of(sorted.size());
  std::size_t current = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const bool joins = sorted.size() >= 2 && tolerance != 0.0 && sorted[i - 1] + tolerance >= sorted[i];
    if (!joins) ++current;
    cluster_of[i] = current;
  }
  // A key equal to several kept values (NaNs, repeated infinities) takes the
  // last one's cluster, as a dictionary filled in order would.
  std::vector<std::size_t> out;
  out.reserve(values.size());
  for (double v : values) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), v, total_less);
    out.push_back(it == sorted.begin() ? 0 : cluster_of[static_cast<std::size_t>(it - sorted.begin()) - 1]);
  }
  return out;
}

std::vector<std::vector<std::size_t>> cluster_positions(std::span<const double> keys, double tolerance) {
  const std::vector<std::size_t> idx = cluster_indices(keys, tolerance);
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort brings equal labels together, which the grouping loop below relies on, and being
  // stable it keeps input order inside a cluster.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return idx[a] < idx[b]; });
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || idx[order[k]] != idx[order[k - 1]]) out.emplace_back();
    out.back().push_back(order[k]);
  }
  return out;
}

std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) noexcept {
  const BBox o{fmax_of(a.x0, b.x0), fmax_of(a.top, b.top), fmin_of(a.x1, b.x1), fmin_of(a.bottom, b.bottom)};
  const double w = o.x1 - o.x0;
  const double h = o.bottom - o.top;
  // The sum rejects a single shared point but lets through a result without width or height, so an
  // edge of zero thickness can still be clipped. A side that is NaN in both boxes fails the
  // comparisons.
  if (w >= 0 && h >= 0 && w + h > 0) return o;
  return std::nullopt;
}

bool bbox_overlap_strict(const BBox& a, const BBox& b) noexcept {
  const auto o = bbox_overlap(a, b);
  return o && o->x0 < o->x1 && o->top < o->bottom;
}

BBox bbox_from_words(std::span<const WordObj* const> words) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  BBox b{inf, inf, -inf, -inf};
  for (const WordObj* w : words) {
    b.x0 = fmin_of(b.x0, w->x0);
    b.top = fmin_of(b.top, w->top);
    b.x1 = fmax_of(b.x1, w->x1);
    b.bottom = fmax_of(b.bottom, w->bottom);
  }
  return b;
}

}  // namespace quarnel::table
