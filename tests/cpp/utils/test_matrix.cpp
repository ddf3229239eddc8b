#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quarnel/utils/matrix.hpp"

using namespace quarnel;

TEST(Matrix, Products) {
  const Matrix m = {1.5, 2, -3, 4, 5, 6};
  EXPECT_EQ(mult_matrix(kMatrixIdentity, m), m);
  EXPECT_EQ(mult_matrix(m, kMatrixIdentity), m);
  EXPECT_EQ(mult_matrix({2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 10, 20}), (Matrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(translate_matrix({2, 0, 0, 2, 5, 5}, {1, 1}), (Matrix{2, 0, 0, 2, 7, 7}));
  EXPECT_EQ(apply_matrix_pt({2, 0, 0, 3, 1, 1}, {1, 1}), (Point{3, 4}));
}

TEST(Matrix, FusedMultiplyAddIsPinned) {
  // a·x + c·y where a·x needs the fused form to keep its low bits.
  const double x = 1.0 + std::ldexp(1.0, -30);
  const Matrix m = {x, 0, -1, 0, 0, 0};
  const Point p = apply_matrix_pt(m, {x, 1.0 + std::ldexp(1.0, -29)});
  EXPECT_EQ(p[0], std::fma(x, x, -1.0 * (1.0 + std::ldexp(1.0, -29))));
  EXPECT_EQ(p[0], std::ldexp(1.0, -60));
}

TEST(Matrix, RectAndBound) {
  EXPECT_EQ(apply_matrix_rect({0, 1, -1, 0, 0, 0}, {0, 0, 10, 20}), (Rect{-20, 0, 0, 10}));
  const double M = std::numeric_limits<double>::max();
  EXPECT_EQ(get_bound({}), (Rect{M, M, -M, -M}));
  const Point pts[] = {{1, 5}, {std::nan(""), 2}, {3, -1}};
  EXPECT_EQ(get_bound(pts), (Rect{1, -1, 3, 5}));
}

namespace quarnel {
namespace {

// The inline minimum and maximum must agree with the C library, NaN
// arguments included. For +0 against -0 the C standard allows either zero
// (and builds differ), so there only the value is compared, and the inline
// ones are checked to give their second argument every time.
TEST(MinMax, AgreeWithTheCLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, nan, 1e-310, -1e308};
  const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (const double x : values) {
    for (const double y : values) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_TRUE(same(fmin_of(x, y), std::fmin(x, y)));
      EXPECT_TRUE(same(fmax_of(x, y), std::fmax(x, y)));
    }
  }
  EXPECT_TRUE(std::signbit(fmin_of(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(fmin_of(-0.0, 0.0)));
  EXPECT_TRUE(std::signbit(fmax_of(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(fmax_of(-0.0, 0.0)));
}

// Exactly the operand of the rule "x when it is below (above) y or y is NaN,
// else y", bit for bit: NaNs of either sign and other payloads, zeros,
// subnormals and infinities.
TEST(MinMax, ReturnTheOperandOfTheRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::uint64_t payload_bits = std::bit_cast<std::uint64_t>(nan) | 0x5A5Au;
  const double values[] = {0.0,  -0.0, 1.0,  -1.0, 2.5, inf, -inf, nan, -nan, std::bit_cast<double>(payload_bits),
                           1e-310, -1e-310, -1e308, 1e308, 3.0};
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const double x : values) {
    for (const double y : values) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_EQ(bits(fmin_of(x, y)), bits(x < y || std::isnan(y) ? x : y));
      EXPECT_EQ(bits(fmax_of(x, y)), bits(x > y || std::isnan(y) ? x : y));
    }
  }
}

}  // namespace
}  // namespace quarnel
