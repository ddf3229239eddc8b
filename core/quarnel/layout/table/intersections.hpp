// Where the vertical and horizontal edges of a page meet. A vertical v and a
// horizontal h meet when v.top <= h.top + y_tol, h.top - y_tol <= v.bottom,
// h.x0 - x_tol <= v.x0 and v.x0 <= h.x1 + x_tol (inclusive; NaN fails), at
// the point (v.x0, h.top). A sweep down the page keeps the verticals whose
// padded extent covers the current height in x-buckets, so a horizontal is
// tested only against the verticals near it; the sweep only narrows, the four
// tests decide. Each meeting pair is charged to the page's work budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/layout/table/types.hpp"
#include "quarnel/layout/table/work_budget.hpp"

namespace quarnel::table {

struct EdgeStore {
  std::vector<EdgeObj> v;  // verticals by (x0, top)
  std::vector<EdgeObj> h;  // horizontals by (top, x0)
};

// The points where edges meet, ascending by (x, y) in the total order, each
// once, with their meeting pairs in flat storage: the pairs of point p are
// entries offsets[p] .. offsets[p + 1] of v_ids and h_ids (positions in the
// store), sorted by (v, h); nothing is deduplicated.
struct Intersections {
  std::vector<PointKey> points;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> v_ids;
  std::vector<std::uint32_t> h_ids;
  EdgeStore store;

  std::span<const std::uint32_t> v_of(std::size_t p) const noexcept {
    return std::span(v_ids).subspan(offsets[p], offsets[p + 1] - offsets[p]);
  }
  std::span<const std::uint32_t> h_of(std::size_t p) const noexcept {
    return std::span(h_ids).subspan(offsets[p], offsets[p + 1] - offsets[p]);
  }
};

struct BucketParams {
  std::size_t count;
  double min_x;
  double width;
};

// Nothing when there is no vertical, or its x range or the bucket width is
// not finite. At most max(1, 2 x verticals) and kMaxIntersectionBuckets
// buckets: a narrower request is widened.
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> verticals, double x_tol) noexcept;
std::size_t bucket_index(double x, const BucketParams& p) noexcept;

Result<Intersections> edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol,
                                             WorkBudget& budget);

}  // namespace quarnel::table
