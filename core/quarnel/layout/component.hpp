// The bounding box that every layout object except LTAnno carries, in PDF
// user space (points, y upward, after the page matrix), and the overlap and
// distance tests that the layout analysis is built on.
//
// No invariant x0 <= x1 or y0 <= y1 is kept: a box holds what it was given
// or what a bound computation produced. A box that has received nothing yet
// is the inverted start box (M, M, -M, -M) with M the largest finite double;
// its width and height are -inf, so it counts as empty. Geometry never fails:
// NaN coordinates only make comparisons false, and the "smaller of" choices
// ignore a NaN operand (std::fmin/std::fmax).
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

#include "quarnel/utils/matrix.hpp"

namespace quarnel {

// Largest finite double: the start value of every accumulated bounding box.
inline constexpr double kBoundMax = std::numeric_limits<double>::max();

struct LTComponent {
  double x0 = kBoundMax;
  double y0 = kBoundMax;
  double x1 = -kBoundMax;
  double y1 = -kBoundMax;

  // The inverted start box (M, M, -M, -M).
  static constexpr LTComponent empty_bound() noexcept { return {}; }
  static constexpr LTComponent from_bbox(const Rect& r) noexcept { return {r[0], r[1], r[2], r[3]}; }

  constexpr Rect bbox() const noexcept { return {x0, y0, x1, y1}; }
  constexpr void set_bbox(const Rect& r) noexcept {
    x0 = r[0];
    y0 = r[1];
    x1 = r[2];
    y1 = r[3];
  }
  constexpr double width() const noexcept { return x1 - x0; }
  constexpr double height() const noexcept { return y1 - y0; }
  // A NaN width or height compares false, so it alone does not make a box empty.
  constexpr bool is_empty() const noexcept { return width() <= 0 || height() <= 0; }

  constexpr bool is_hoverlap(const LTComponent& o) const noexcept { return o.x0 <= x1 && x0 <= o.x1; }
  constexpr bool is_voverlap(const LTComponent& o) const noexcept { return o.y0 <= y1 && y0 <= o.y1; }
  double hdistance(const LTComponent& o) const noexcept {
    return is_hoverlap(o) ? 0.0 : fmin_of(std::fabs(x0 - o.x1), std::fabs(x1 - o.x0));
  }
  double vdistance(const LTComponent& o) const noexcept {
    return is_voverlap(o) ? 0.0 : fmin_of(std::fabs(y0 - o.y1), std::fabs(y1 - o.y0));
  }
  double hoverlap(const LTComponent& o) const noexcept {
    return is_hoverlap(o) ? fmin_of(std::fabs(x0 - o.x1), std::fabs(x1 - o.x0)) : 0.0;
  }
  double voverlap(const LTComponent& o) const noexcept {
    return is_voverlap(o) ? fmin_of(std::fabs(y0 - o.y1), std::fabs(y1 - o.y0)) : 0.0;
  }

  // Widens this box to enclose r; a NaN on either side keeps the other side.
  void include(const Rect& r) noexcept {
    x0 = fmin_of(x0, r[0]);
    y0 = fmin_of(y0, r[1]);
    x1 = fmax_of(x1, r[2]);
    y1 = fmax_of(y1, r[3]);
  }

  friend constexpr bool operator==(const LTComponent&, const LTComponent&) = default;
};

// Anything that reports a box: every layout object but LTAnno and LTItem,
// the text-line, text-box and group-element unions, and the spatial elements
// of the analysis. Dispatch is static.
template <class T>
concept HasBBox = requires(const T& t) {
  { t.x0() } -> std::same_as<double>;
  { t.y0() } -> std::same_as<double>;
  { t.x1() } -> std::same_as<double>;
  { t.y1() } -> std::same_as<double>;
};

template <HasBBox T>
constexpr Rect bbox_of(const T& t) noexcept {
  return {t.x0(), t.y0(), t.x1(), t.y1()};
}

// The HasBBox operations of a type whose box is one LTComponent, found
// through Derived::bbox_component(). Also gives bbox(), width() and height().
template <class Derived>
struct BBoxFromComponent {
  constexpr double x0() const noexcept { return comp().x0; }
  constexpr double y0() const noexcept { return comp().y0; }
  constexpr double x1() const noexcept { return comp().x1; }
  constexpr double y1() const noexcept { return comp().y1; }
  constexpr Rect bbox() const noexcept { return comp().bbox(); }
  constexpr double width() const noexcept { return comp().width(); }
  constexpr double height() const noexcept { return comp().height(); }

  // Lets the derived types default their own comparison.
  friend constexpr bool operator==(const BBoxFromComponent&, const BBoxFromComponent&) noexcept { return true; }

 private:
  constexpr const LTComponent& comp() const noexcept {
    return static_cast<const Derived&>(*this).bbox_component();
  }
};

}  // namespace quarnel
