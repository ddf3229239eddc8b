#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "quarnel/model/casting.hpp"

using namespace quarnel;

namespace {

PDFObject str(std::string_view s) { return PDFObject::string(s); }

// Compares optionals of doubles bit for bit, so that the sign of zero and NaN
// are checked too.
bool same(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

std::string show(std::optional<double> v) { return v ? std::to_string(*v) : std::string("nothing"); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(SafeFloat, NumbersPassUnchecked) {
  const struct {
    const char* name;
    PDFObject value;
    double expected;
  } cases[] = {
      {"small int", PDFObject(3), 3.0},
      {"largest int rounds up to 2^63", PDFObject(std::int64_t{9223372036854775807}), 9223372036854775808.0},
      {"smallest int", PDFObject(std::numeric_limits<std::int64_t>::min()), -9223372036854775808.0},
      {"real", PDFObject(2.5), 2.5},
      {"negative zero real", PDFObject(-0.0), -0.0},
      {"infinite real passes", PDFObject(kInf), kInf},
      {"negative infinite real passes", PDFObject(-kInf), -kInf},
      {"NaN real passes", PDFObject(kNaN), kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = safe_float(c.value);
    EXPECT_TRUE(same(got, c.expected)) << show(got);
  }
}

TEST(SafeFloat, StringsMatchingTheGrammar) {
  const struct {
    std::string_view text;
    double expected;
  } cases[] = {
      {"1e3", 1000.0},
      {"+.5", 0.5},
      {"5.", 5.0},
      {".5", 0.5},
      {"5.25", 5.25},
      {"-0", -0.0},
      {"+0", 0.0},
      {"-12.5E-1", -1.25},
      {"1E+2", 100.0},
      {"5.e1", 50.0},
      {"007", 7.0},
      {"0.1", 0.1},
      {"1e-400", 0.0},                                                // too small becomes zero
      {"-1e-400", -0.0},                                              // ... keeping its sign
      {"0.00000000000000000000000000000000001e-290", 0.0},           // underflow counted from the digits
      {"4.9e-324", 4.9406564584124654e-324},                          // the smallest subnormal
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"0e999999999999999999999", 0.0},                               // huge exponent on zero
      {"1e-99999999999999999999999", 0.0},
      {"nan", kNaN},
      {"NaN", kNaN},
      {"-nAn", kNaN},
      {"+NAN", kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = safe_float(str(c.text));
    EXPECT_TRUE(same(got, c.expected)) << show(got);
  }
}

TEST(SafeFloat, StringsRejected) {
  const std::string_view cases[] = {
      " 1.5",   "1.5 ",  "1,5",      "0x10",     "",       ".",        "+",     "-",      "e5",     "1e",
      "1e+",    "1.2.3", "1_000",    "inf",      "-inf",   "+INF",     "Infinity", "-infinity", "infinit",
      "1e400",  "-1e400", "1.7976931348623159e308", "nan(1)", "nanx",  "1d3",    "\t1",   "1\n",    "١",
      "1e1.5", "++1",    "+-1",      "0b1",      "1f",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(safe_float(str(text)), std::nullopt);
  }
}

TEST(SafeFloat, InvalidUtf8AndOtherKindsGiveNothing) {
  const struct {
    const char* name;
    PDFObject value;
  } cases[] = {
      {"invalid UTF-8 after digits", str("12\xff")},
      {"lone continuation byte", str("\x80")},
      {"embedded zero byte", PDFObject::string(std::string_view("1\0" "2", 3))},
      {"null", PDFObject()},
      {"bool", PDFObject(true)},
      {"name spelling a number", PDFObject::name("12")},
      {"array", PDFObject(PDFArray{PDFObject(1)})},
      {"dict", PDFObject(PDFDict{})},
      {"stream", PDFObject(PDFStream{})},
      {"reference", PDFObject(PDFObjRef{1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_float(c.value), std::nullopt);
  }
}

TEST(SafeTuples, StopAtTheFirstFailure) {
  const PDFObject one(1), half(0.5), text = str("2"), null;
  EXPECT_EQ(safe_rgb(one, half, text), (std::array<double, 3>{1.0, 0.5, 2.0}));
  EXPECT_EQ(safe_rgb(one, null, text), std::nullopt);
  EXPECT_EQ(safe_matrix(one, half, text, PDFObject(3), PDFObject(4.5), PDFObject(-6)),
            (Matrix{1.0, 0.5, 2.0, 3.0, 4.5, -6.0}));
  EXPECT_EQ(safe_matrix(one, half, text, PDFObject(3), PDFObject(4.5), null), std::nullopt);
  EXPECT_EQ(safe_float_quadruple(one, half, text, str("inf")), std::nullopt);

  const PDFObject quads[][4] = {
      {one, half, text, PDFObject(-1)},
      {one, half, str("x"), PDFObject(-1)},
      {PDFObject(kInf), one, one, one},
  };
  for (const auto& q : quads) {
    EXPECT_EQ(safe_cmyk(q[0], q[1], q[2], q[3]), safe_float_quadruple(q[0], q[1], q[2], q[3]));
    EXPECT_EQ(safe_rect(q[0], q[1], q[2], q[3]), safe_float_quadruple(q[0], q[1], q[2], q[3]));
  }
}

TEST(SafeRectList, TakesTheFirstFourItemsOfAnArray) {
  const struct {
    const char* name;
    PDFObject value;
    std::optional<std::array<double, 4>> expected;
  } cases[] = {
      {"fifth item ignored", PDFObject(PDFArray{PDFObject(0), PDFObject(0), str("612"), PDFObject(792), str("abc")}),
       std::array<double, 4>{0, 0, 612, 792}},
      {"exactly four", PDFObject(PDFArray{PDFObject(1.5), PDFObject(2), PDFObject(3), PDFObject(4)}),
       std::array<double, 4>{1.5, 2, 3, 4}},
      {"three items", PDFObject(PDFArray{PDFObject(1), PDFObject(2), PDFObject(3)}), std::nullopt},
      {"empty array", PDFObject(PDFArray{}), std::nullopt},
      {"bad fourth item", PDFObject(PDFArray{PDFObject(1), PDFObject(2), PDFObject(3), PDFObject::name("4")}),
       std::nullopt},
      {"not an array", PDFObject(4), std::nullopt},
      {"string", str("0 0 612 792"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_rect_list(c.value), c.expected);
  }
}
