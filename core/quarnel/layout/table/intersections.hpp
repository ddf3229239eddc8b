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

// The meeting pairs of one point: entry k of v and of h form one pair,
// sorted by (v, h); nothing is deduplicated.
struct IntersectionIdx {
  std::vector<VEdgeId> v;
  std::vector<HEdgeId> h;
};

struct Intersection {
  PointKey point;
  IntersectionIdx idx;
};

struct Intersections {
  // Points ascending by (x, y) in the total order, each once.
  std::vector<Intersection> points;
  EdgeStore store;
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
