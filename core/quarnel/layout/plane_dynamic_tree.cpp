// The R*-tree behind Plane's later inserts (Boost.Geometry).
//
// Boost's R*-tree trips GCC 12's flow-based array-bounds and uninitialized
// warnings inside its fixed-capacity node arrays (false positives reported
// from the standard algorithms it inlines); they are silenced for this file
// only, which holds nothing but this wrapper.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cmath>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "quarnel/layout/plane.hpp"

namespace quarnel::layout::detail {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Entry = std::pair<BBox, std::size_t>;

// Ids are unique, so an entry is found by its id once its envelope led there.
struct EntryEqual {
  using result_type = bool;
  bool operator()(const Entry& a, const Entry& b) const noexcept { return a.second == b.second; }
};

// Envelopes are clamped to +-kLimit so that the tree's area and distance
// arithmetic never meets an infinity or a NaN (which would give its internal
// sorts an inconsistent order). Clamping is monotonic and a NaN side widens to
// the limit, so no hit is lost.
constexpr double kLimit = 1e150;

double clamp_lo(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return -kLimit;
  return std::clamp(std::min(a, b), -kLimit, kLimit);
}
double clamp_hi(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return kLimit;
  return std::clamp(std::max(a, b), -kLimit, kLimit);
}

BBox envelope(const Rect& r) noexcept {
  return BBox(BPoint(clamp_lo(r[0], r[2]), clamp_lo(r[1], r[3])), BPoint(clamp_hi(r[0], r[2]), clamp_hi(r[1], r[3])));
}

}  // namespace

struct PlaneDynamicTree::Impl {
  bgi::rtree<Entry, bgi::rstar<6, 2, 2>, bgi::indexable<Entry>, EntryEqual> tree;
};

PlaneDynamicTree::PlaneDynamicTree() : impl_(std::make_unique<Impl>()) {}
PlaneDynamicTree::PlaneDynamicTree(PlaneDynamicTree&&) noexcept = default;
PlaneDynamicTree& PlaneDynamicTree::operator=(PlaneDynamicTree&&) noexcept = default;
PlaneDynamicTree::~PlaneDynamicTree() = default;

bool PlaneDynamicTree::empty() const noexcept { return impl_ == nullptr || impl_->tree.empty(); }

void PlaneDynamicTree::insert(std::size_t id, const Rect& box) { impl_->tree.insert(Entry(envelope(box), id)); }

bool PlaneDynamicTree::remove(std::size_t id, const Rect& box) {
  return impl_->tree.remove(Entry(envelope(box), id)) > 0;
}

bool PlaneDynamicTree::query(const Rect& q, IdVisitor visit) const {
  if (empty()) return false;
  const BBox env = envelope(q);
  for (auto it = impl_->tree.qbegin(bgi::intersects(env)); it != impl_->tree.qend(); ++it) {
    if (visit(it->second)) return true;
  }
  return false;
}

}  // namespace quarnel::layout::detail
