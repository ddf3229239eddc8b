#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnel/layout/component.hpp"

using namespace quarnel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PairCase {
  const char* name;
  LTComponent a, b;
  bool is_hoverlap, is_voverlap;
  double hdistance, vdistance, hoverlap, voverlap;
};

}  // namespace

TEST(LTComponent, OverlapAndDistanceTable) {
  const PairCase cases[] = {
      {"touching horizontally", {0, 0, 10, 10}, {10, 0, 20, 10}, true, true, 0, 0, 0, 10},
      {"apart by five", {0, 0, 10, 10}, {15, 0, 20, 10}, false, true, 5, 0, 0, 10},
      {"overlapping", {0, 0, 10, 10}, {5, 0, 20, 10}, true, true, 0, 0, 5, 10},
      {"apart both ways", {0, 0, 10, 10}, {13, 14, 20, 30}, false, false, 3, 4, 0, 0},
      {"other to the left and below", {20, 20, 30, 30}, {0, 0, 10, 15}, false, false, 10, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.is_hoverlap(c.b), c.is_hoverlap);
    EXPECT_EQ(c.a.is_voverlap(c.b), c.is_voverlap);
    EXPECT_EQ(c.a.hdistance(c.b), c.hdistance);
    EXPECT_EQ(c.a.vdistance(c.b), c.vdistance);
    EXPECT_EQ(c.a.hoverlap(c.b), c.hoverlap);
    EXPECT_EQ(c.a.voverlap(c.b), c.voverlap);
  }
}

TEST(LTComponent, NaNMakesOverlapTestsFalseAndDistancesIgnoreIt) {
  const LTComponent a{0, 0, 10, 10};
  const LTComponent n{kNaN, 0, 20, 10};
  EXPECT_FALSE(a.is_hoverlap(n));
  // abs(0 - 20) and abs(10 - NaN): the NaN operand is ignored.
  EXPECT_EQ(a.hdistance(n), 20);
  EXPECT_EQ(a.hoverlap(n), 0);
}

TEST(LTComponent, Emptiness) {
  struct Case {
    const char* name;
    LTComponent box;
    bool empty;
  } cases[] = {
      {"zero width", {5, 0, 5, 10}, true},
      {"inverted x", {10, 0, 5, 10}, true},
      {"zero height", {0, 3, 10, 3}, true},
      {"NaN width, positive height", {kNaN, 0, 10, 10}, false},
      {"regular", {0, 0, 1, 1}, false},
      {"start box", LTComponent::empty_bound(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.box.is_empty(), c.empty);
  }
  EXPECT_EQ(LTComponent::empty_bound().width(), -std::numeric_limits<double>::infinity());
}

TEST(LTComponent, SetBboxStoresUnchanged) {
  LTComponent c;
  EXPECT_EQ(c.bbox(), (Rect{kBoundMax, kBoundMax, -kBoundMax, -kBoundMax}));
  c.set_bbox({10, 20, 0, 5});
  EXPECT_EQ(c.bbox(), (Rect{10, 20, 0, 5}));
  EXPECT_EQ(c.width(), -10);
}
