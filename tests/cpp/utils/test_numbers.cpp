// The shared decimal-number grammar and the saturating truncation. The
// tolerant casts (model) and the page-box repair (document) both read numbers
// through parse_decimal; their own tables check what each makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "quarnel/utils/numbers.hpp"

using namespace quarnel;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit for bit, so that the sign of zero and of infinity and NaN are checked.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(ParseDecimal, TextMatchingTheGrammar) {
  const struct {
    std::string_view text;
    double expected;
  } cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"+12.5", 12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"-12.5E-1", -1.25},
      {"1E+2", 100.0},
      {"007", 7.0},
      {"4.9e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"nan", kNaN},
      {"-NaN", kNaN},
      {"1e400", kInf},                                          // overflow is infinite
      {"-1e999999999999999999", -kInf},                         // ... with a saturated exponent
      {"1.7976931348623159e308", kInf},                         // just past the largest double
      {"0.0000000000000000000000000000001e340", kInf},          // order counted from the first digit
      {"1e-400", 0.0},                                          // underflow is zero
      {"-1e-400", -0.0},                                        // ... keeping its sign
      {"100000000000000000000000000000000e-360", 0.0},          // order counted from the digits
      {"0e999999999999999999999", 0.0},                         // zero digits never overflow
      {"-0.000e99999", -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::optional<double> got = parse_decimal(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same(*got, c.expected)) << *got;
  }
}

TEST(ParseDecimal, TextRejected) {
  const std::string cases[] = {
      "",      ".",    "+",     "-",     "e5",    "1e",      "1e+",    "1.2.3",  "1_000", "1,5",
      " 1",    "1 ",   "\t1",   "0x10",  "nan(1)", "nanx",   "infinit", "infinityy", "1d3", "1e1.5",
      "++1",   "+-1",  "1f",    "12\xff", "\x80",  std::string("1\0" "2", 3),
      // An exponent mark without digits, after digits that alone are out of
      // range: refused, not read as the infinity or zero they would give.
      "1" + std::string(400, '0') + "e", "0." + std::string(400, '0') + "1e",
      "1" + std::string(400, '0') + "e+", "-0." + std::string(400, '0') + "1E-",
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_decimal(text), std::nullopt);
  }
}

TEST(SaturatingTruncI32, TruncatesAndSaturates) {
  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {-0.0, 0},
      {2147483646.9, 2147483646},
      {2147483647.0, 2147483647},
      {1e300, 2147483647},
      {kInf, 2147483647},
      {-2147483648.0, -2147483647 - 1},
      {-2147483649.5, -2147483647 - 1},
      {-kInf, -2147483647 - 1},
      {kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_trunc_i32(c.value), c.expected);
  }
}

}  // namespace
