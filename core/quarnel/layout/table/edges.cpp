/*
 * Makes edges from rectangles, polylines and aligned words, and reduces them to few long ones.
 * Merging runs in a fixed order: snapping moves near neighbours towards a common position,
 * grouping then collects edges by exact position, and joining closes gaps along each group.
 * Clustering supplies both the word alignments and the snapping groups. An edge without
 * orientation may leave the polyline step, but it does not survive snapping or merging. The
 * functions share no state and pass edges by value.
 */
#include "quarnel/layout/table/edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "quarnel/layout/table/clustering.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Each side has zero thickness. A ruling painted as a rectangle 0.5 high therefore yields two
// horizontal edges 0.5 apart, which snapping can bring together, and two vertical stubs 0.5 long,
// which a length filter can drop.
std::vector<EdgeObj> rect_to_edges(const BBox& r) {
  const double w = r.x1 - r.x0;
  const double h = r.bottom - r.top;
  return {
      EdgeObj{r.x0, r.x1, r.top, r.top, w, 0.0, Orientation::kHorizontal, kEdgeRect},
      EdgeObj{r.x0, r.x1, r.bottom, r.bottom, w, 0.0, Orientation::kHorizontal, kEdgeRect},
      EdgeObj{r.x0, r.x0, r.top, r.bottom, 0.0, h, Orientation::kVertical, kEdgeRect},
      EdgeObj{r.x1, r.x1, r.top, r.bottom, 0.0, h, Orientation::kVertical, kEdgeRect},
  };
}

std::vector<EdgeObj> curve_to_edges(std::span<const std::pair<double, double>> pts, std::string_view object_type) {
  std::vector<EdgeObj> out;
  if (pts.size() < 2) return out;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  out.reserve(pts.size() - 1);
  // Only consecutive points are linked; the last point is not connected back to the first unless
  // the caller repeats it.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const auto [xa, ya] = pts[i];
    const auto [xb, yb] = pts[i + 1];
    std::optional<Orientation> o;
    // Neighbouring doubles from 1 upward lie at least one epsilon apart, so for such coordinates
    // this amounts to exact equality, and a segment leaning by 1e-9 is not vertical. A repeated
    // point passes both tests and becomes a vertical edge of length zero.
    if (std::fabs(xa - xb) < eps)
      o = Orientation::kVertical;
    else if (std::fabs(ya - yb) < eps)
      o = Orientation::kHorizontal;
    EdgeObj e;
    e.x0 = fmin_of(xa, xb);
    e.x1 = fmax_of(xa, xb);
    e.top = fmin_of(ya, yb);
    e.bottom = fmax_of(ya, yb);
    e.width = std::fabs(e.x1 - e.x0);
    e.height = std::fabs(e.bottom - e.top);
    e.orientation = o;
    e.object_type = object_type;
    out.push_back(e);
  }
  return out;
}

std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold) {
  const auto clusters = cluster_objects<WordObj>(words, [](const WordObj& w) { return w.top; }, 1.0);
  std::vector<BBox> boxes;
  for (const auto& c : clusters)
    if (c.size() >= word_threshold) boxes.push_back(bbox_from_words(c));
  std::vector<EdgeObj> out;
  // Leaving here keeps the infinite starting values of xmin and xmax out of the edges.
  if (boxes.empty()) return out;
  double xmin = std::numeric_limits<double>::infinity();
  double xmax = -xmin;
  for (const BBox& b : boxes) {
    xmin = fmin_of(xmin, b.x0);
    xmax = fmax_of(xmax, b.x1);
  }
  out.reserve(boxes.size() * 2);
  for (const BBox& b : boxes) {
    for (double y : {b.top, b.bottom})
      out.push_back(EdgeObj{xmin, xmax, y, y, xmax - xmin, 0.0, Orientation::kHorizontal, kEdgeWord});
  }
  return out;
}

namespace {

using RPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using RBox = bg::model::box<RPoint>;

// The tree needs finite corners with the minimum not above the maximum; a NaN, infinite or
// inverted box goes to the separate list instead.
bool indexable(const BBox& b) noexcept {
  return std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.top) && std::isfinite(b.bottom) &&
         b.x0 <= b.x1 && b.top <= b.bottom;
}

// Keeps each box that overlaps none kept before it. Well-formed finite boxes
// are found through an R-tree (its query also returns boxes touching at a
// corner; the exact test decides); the rest are compared one by one.
std::vector<BBox> condense(const std::vector<BBox>& boxes) {
  std::vector<BBox> kept;
  std::vector<BBox> odd;  // kept boxes the tree cannot hold
  bgi::rtree<std::pair<RBox, std::size_t>, bgi::rstar<16>> tree;
  // The choice is greedy, so the caller must put preferred boxes first. Touching sides count as a
  // clash too: of two boxes of equal height spanning x 10 to 50 and 50 to 90, only the first is
  // kept.
  for (const BBox& b : boxes) {
    bool clash = false;
    for (const BBox& o : odd)
      if (bbox_overlap(b, o)) {
        clash = true;
        break;
      }
    if (!clash) {
      if (indexable(b)) {
        const RBox q{RPoint{b.x0, b.top}, RPoint{b.x1, b.bottom}};
        for (auto it = tree.qbegin(bgi::intersects(q)); it != tree.qend(); ++it)
          if (bbox_overlap(b, kept[it->second])) {
            clash = true;
            break;
          }
      } else {
        for (const BBox& k : kept)
          if (bbox_overlap(b, k)) {
            clash = true;
            break;
          }
      }
    }
    if (clash) continue;
    // The tree stores the index the box is about to get in kept, so this insertion has to come
    // before the push_back below.
    if (indexable(b))
      tree.insert({RBox{RPoint{b.x0, b.top}, RPoint{b.x1, b.bottom}}, kept.size()});
    else
      odd.push_back(b);
    kept.push_back(b);
  }
  return kept;
}

}  // namespace

std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold) {
  using Cluster = std::vector<const WordObj*>;
  std::vector<Cluster> clusters = cluster_objects<WordObj>(words, [](const WordObj& w) { return w.x0; }, 1.0);
  for (auto& c : cluster_objects<WordObj>(words, [](const WordObj& w) { return w.x1; }, 1.0))
    clusters.push_back(std::move(c));
  for (auto& c : cluster_objects<WordObj>(words, [](const WordObj& w) { return (w.x0 + w.x1) * 0.5; }, 1.0))
    clusters.push_back(std::move(c));
  // Larger columns come first so that they win in condense. Ties keep the order left, right,
  // centre, because the sort is stable. Five left-aligned words, three of which also share a right
  // side, give boxes of five and three; the smaller lies inside the larger and is dropped.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const Cluster& a, const Cluster& b) { return a.size() > b.size(); });
  std::vector<BBox> boxes;
  for (const Cluster& c : clusters)
    if (c.size() >= word_threshold) boxes.push_back(bbox_from_words(c));
  std::vector<BBox> kept = condense(boxes);
  std::vector<EdgeObj> out;
  if (kept.empty()) return out;
  std::stable_sort(kept.begin(), kept.end(), [](const BBox& a, const BBox& b) { return total_less(a.x0, b.x0); });
  constexpr double inf = std::numeric_limits<double>::infinity();
  double xmax = -inf, ymin = inf, ymax = -inf;
  for (const BBox& b : kept) {
    // The rightmost end need not belong to the last box by x0, since kept boxes can lie above one
    // another and share an x range.
    xmax = fmax_of(xmax, b.x1);
    ymin = fmin_of(ymin, b.top);
    ymax = fmax_of(ymax, b.bottom);
  }
  out.reserve(kept.size() + 1);
  // A column's right side is left to the next column's left side, and only the last needs a
  // closing edge. Columns at 10 to 50 and 60 to 90 give edges at 10, 60 and 90.
  for (const BBox& b : kept)
    out.push_back(EdgeObj{b.x0, b.x0, ymin, ymax, 0.0, ymax - ymin, Orientation::kVertical, kEdgeWord});
  out.push_back(EdgeObj{xmax, xmax, ymin, ymax, 0.0, ymax - ymin, Orientation::kVertical, kEdgeWord});
  return out;
}

std::vector<EdgeObj> filter_edges(std::span<const EdgeObj> edges, std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length) {
  std::vector<EdgeObj> out;
  for (const EdgeObj& e : edges) {
    if (edge_type && e.object_type != *edge_type) continue;
    if (orientation && e.orientation != orientation) continue;
    const double len = e.orientation == Orientation::kVertical ? e.height : e.width;
    // An edge of exactly the minimum length stays; a NaN length fails the test even when the
    // minimum is zero.
    if (len >= min_length) out.push_back(e);
  }
  return out;
}

namespace {

// Moves every edge of a cluster by its own distance to the cluster's mean.
void snap_axis(std::vector<EdgeObj>& list, double tolerance, bool vertical) {
  std::vector<double> keys;
  keys.reserve(list.size());
  for (const EdgeObj& e : list) keys.push_back(vertical ? e.x0 : e.top);
  std::vector<EdgeObj> out;
  out.reserve(list.size());
  for (const auto& cluster : cluster_positions(keys, tolerance)) {
    // The mean counts every edge, so repeated strokes pull it towards themselves. Positions 100,
    // 101 and 102 with tolerance 1 form one chain with mean 101 and move by +1, 0 and -1. Both
    // coordinates across the edge shift together, which preserves its thickness.
    double sum = 0.0;
    for (std::size_t i : cluster) sum += keys[i];
    const double mean = sum / static_cast<double>(cluster.size());
    for (std::size_t i : cluster) {
      EdgeObj e = list[i];
      if (vertical) {
        const double d = mean - e.x0;
        e.x0 += d;
        e.x1 += d;
      } else {
        const double d = mean - e.top;
        e.top += d;
        e.bottom += d;
      }
      out.push_back(e);
    }
  }
  list = std::move(out);
}

}  // namespace

std::vector<EdgeObj> snap_edges(std::vector<EdgeObj> edges, double x_tolerance, double y_tolerance) {
  std::vector<EdgeObj> v, h;
  for (const EdgeObj& e : edges) {
    if (e.orientation == Orientation::kVertical)
      v.push_back(e);
    else if (e.orientation == Orientation::kHorizontal)
      h.push_back(e);
  }
  // An axis without a positive tolerance passes through in input order; a snapped one comes out
  // ordered by cluster.
  if (x_tolerance > 0) snap_axis(v, x_tolerance, true);
  if (y_tolerance > 0) snap_axis(h, y_tolerance, false);
  v.insert(v.end(), h.begin(), h.end());
  return v;
}

std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> group, Orientation orientation, double tolerance) {
  const bool horizontal = orientation == Orientation::kHorizontal;
  std::vector<EdgeObj> sorted(group.begin(), group.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const EdgeObj& a, const EdgeObj& b) {
    return horizontal ? total_less(a.x0, b.x0) : total_less(a.top, b.top);
  });
  std::vector<EdgeObj> out;
  if (sorted.empty()) return out;
  EdgeObj cur = sorted.front();
  // Sweeps the pieces by start while cur grows. With tolerance 3 the pieces 0 to 10, 12 to 20 and
  // 30 to 40 give 0 to 20 and 30 to 40: 12 is within 10 + 3, but 30 is beyond 20 + 3.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const EdgeObj& e = sorted[i];
    const double start = horizontal ? e.x0 : e.top;
    const double end = horizontal ? e.x1 : e.bottom;
    double& cur_end = horizontal ? cur.x1 : cur.bottom;
    if (start <= cur_end + tolerance) {
      // A piece lying inside the current one must not shorten it.
      if (end > cur_end) {
        cur_end = end;
        if (horizontal)
          cur.width = cur.x1 - cur.x0;
        else
          cur.height = cur.bottom - cur.top;
      }
    } else {
      out.push_back(cur);
      cur = e;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance) {
  if (snap_x_tolerance > 0 || snap_y_tolerance > 0)
    edges = snap_edges(std::move(edges), snap_x_tolerance, snap_y_tolerance);
  struct GroupLess {
    bool operator()(const std::pair<Orientation, double>& a, const std::pair<Orientation, double>& b) const noexcept {
      if (a.first != b.first) return a.first < b.first;
      return total_less(a.second, b.second);
    }
  };
  // The map's key order fixes the output order. Positions are compared with total_less because a
  // plain less-than on NaN would break the ordering a map requires.
  std::map<std::pair<Orientation, double>, std::vector<EdgeObj>, GroupLess> groups;
  for (const EdgeObj& e : edges) {
    if (!e.orientation) continue;
    const double pos = *e.orientation == Orientation::kHorizontal ? e.top : e.x0;
    groups[{*e.orientation, pos}].push_back(e);
  }
  std::vector<EdgeObj> out;
  out.reserve(edges.size());
  for (const auto& [key, group] : groups) {
    // Joining works along the edge and snapping across it, so horizontal edges join with the x
    // tolerance although they were snapped with the y tolerance.
    const double tol = key.first == Orientation::kHorizontal ? join_x_tolerance : join_y_tolerance;
    for (const EdgeObj& e : join_edge_group(group, key.first, tol)) out.push_back(e);
  }
  return out;
}

std::optional<EdgeObj> clip_edge_to_bbox(const EdgeObj& edge, const BBox& crop) noexcept {
  // An edge running along the crop border stays, while one that meets it only with an end point is
  // dropped. The orientation is copied, not derived again from the clipped box.
  const auto o = bbox_overlap(BBox{edge.x0, edge.top, edge.x1, edge.bottom}, crop);
  if (!o) return std::nullopt;
  EdgeObj e = edge;
  e.x0 = o->x0;
  e.top = o->top;
  e.x1 = o->x1;
  e.bottom = o->bottom;
  e.width = e.x1 - e.x0;
  e.height = e.bottom - e.top;
  return e;
}

}  // namespace quarnel::table
