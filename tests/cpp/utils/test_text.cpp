/*
 * Checks the text helpers against known results: decoding PDF text strings to UTF-8, dropping NUL
 * characters, shortening, markup escaping, and writing numbers as roman numerals, letters,
 * bounding boxes and plain decimals. Most tests walk a table of rows, passing an input to one
 * helper and comparing the result with the expected text. Expected characters outside ASCII come
 * from u8 with a code point or are spelled as raw UTF-8 bytes. The last test has no table: it
 * compares the plain decimal form of pseudo-random doubles with what the standard library reads
 * and writes. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/encodings.hpp"
#include "quarnel/utils/text.hpp"

using namespace quarnel;

namespace {

// Lets a test write the bytes in the call itself; the vector lives until decode_text has returned
// its own string.
std::string decode(std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> v(bytes);
  return decode_text(v);
}

using quarnel::testing::u8;

// Appends whole copies, so a multi-byte character is never split; n of 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// Units are big-endian. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
// surrogate without its partner becomes one U+FFFD and uses up only its own unit: in D800 D83D
// DE00 the first is replaced and the other two still pair.
TEST(DecodeText, Utf16AfterByteOrderMark) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // A std::string, not a C string, because one expected text is a single NUL, which would end a
    // C string at once.
    std::string expected;
  } cases[] = {
      {"two letters", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}, "AB"},
      {"odd trailing byte dropped", {0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},
      {"lone high surrogate", {0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}, u8(0xFFFD) + "A"},
      {"lone high surrogate at the end", {0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}, "A" + u8(0xFFFD)},
      {"lone low surrogate", {0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x41}, u8(0xFFFD) + "A"},
      {"two high surrogates", {0xFE, 0xFF, 0xD8, 0x00, 0xD8, 0x3D, 0xDE, 0x00}, u8(0xFFFD) + u8(0x1F600)},
      {"surrogate pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, u8(0x1F600)},
      {"surrogate pair split by the odd byte", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE}, u8(0xFFFD)},
      {"mark alone", {0xFE, 0xFF}, ""},
      {"mark and one byte", {0xFE, 0xFF, 0x41}, ""},
      {"zero unit kept", {0xFE, 0xFF, 0x00, 0x00}, std::string(1, '\0')},
      {"second mark is a character", {0xFE, 0xFF, 0xFE, 0xFF}, u8(0xFEFF)},
      {"three-byte UTF-8", {0xFE, 0xFF, 0x20, 0xAC}, u8(0x20AC)},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; as the check below is an EXPECT, the remaining
    // rows still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes), c.expected);
  }
}

// Without the two bytes FE FF in front, each byte is looked up by itself. FF FE therefore gives
// two letters instead of announcing little-endian text, and an undefined byte gives a NUL
// character instead of disappearing.
TEST(DecodeText, PdfDocEncodingByteByByte) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {"letter, bullet, trade mark", {0x41, 0x80, 0x92}, "A" + u8(0x2022) + u8(0x2122)},
      {"undefined 0x7F", {0x7F}, std::string(1, '\0')},
      {"undefined 0x9F", {0x9F}, std::string(1, '\0')},
      {"undefined 0xAD", {0xAD}, std::string(1, '\0')},
      {"control byte maps to itself", {0x16}, u8(0x16)},
      {"last identity control byte", {0x17}, u8(0x17)},
      {"breve", {0x18}, u8(0x02D8)},
      {"small tilde", {0x1F}, u8(0x02DC)},
      {"euro", {0xA0}, u8(0x20AC)},
      {"single FE is thorn", {0xFE}, u8(0xFE)},
      {"FF FE is not a mark", {0xFF, 0xFE}, u8(0xFF) + u8(0xFE)},
      {"FE then other byte", {0xFE, 0x41}, u8(0xFE) + "A"},
      {"Latin-1 range", {0xE9, 0xFF}, u8(0xE9) + u8(0xFF)},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes), c.expected);
  }
}

TEST(DecodeText, TableDiffersFromIdentityInExactlyTheAnnexRows) {
  const auto& table = pdfdoc_encoding_table();
  int differing = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    // The undefined bytes count as differing too, since they map to 0. The 43 are made up of 8 for
    // 0x18 to 0x1F, 31 for 0x80 to 0x9E, and one each for 0x7F, 0x9F, 0xA0 and 0xAD.
    if (table[b] != b) ++differing;
    // Every byte yields exactly one character.
    const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(b)};
    EXPECT_EQ(decode_text(one), u8(table[b])) << "byte " << b;
  }
  EXPECT_EQ(differing, 43);
  EXPECT_EQ(table[0x93], 0xFB01);
  EXPECT_EQ(table[0x9E], 0x017E);
  EXPECT_EQ(decode({0x86, 0x8A, 0x9A}), u8(0x0192) + u8(0x2212) + u8(0x0131));
}

TEST(MakeCompatStr, RemovesOnlyNulCharacters) {
  // The explicit length is needed: a view made from the bare literal would stop at the first NUL.
  EXPECT_EQ(make_compat_str(std::string_view("a\0b", 3)), "ab");
  EXPECT_EQ(make_compat_str(std::string_view("\0\0", 2)), "");
  EXPECT_EQ(make_compat_str("\xc3\xa9x"), "\xc3\xa9x");
}

// The " ... " takes 5 characters and the rest is halved, rounding down: size 10 leaves 5, so 2 on
// each side and 9 in all; size 11 leaves 6, so 3 on each side. At size 6 nothing would remain
// beside the dots, so the text is simply cut. Sizes count characters, not bytes: five two-byte
// letters fit in 8.
TEST(ShortenStr, CountsCharacters) {
  const std::string letters20 = "abcdefghijklmnopqrst";
  const std::string two_byte = "\xc3\xa9";  // é
  const struct {
    const char* name;
    std::string text;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"ellipsis in the middle", letters20, 10, "ab ... st"},
      {"odd remainder gives size - 1", letters20, 11, "abc ... rst"},
      {"size 7", letters20, 7, "a ... t"},
      {"size 6 cuts", letters20, 6, "abcdef"},
      {"size 0", letters20, 0, ""},
      {"size 6 on a short text", "abc", 6, "abc"},
      {"exactly size", letters20, 20, letters20},
      {"longer size", letters20, 100, letters20},
      {"nine two-byte letters", repeat(two_byte, 9), 8, two_byte + " ... " + two_byte},
      {"five two-byte letters fit", repeat(two_byte, 5), 8, repeat(two_byte, 5)},
      {"size 6 cuts at characters", repeat(two_byte, 8), 6, repeat(two_byte, 6)},
      {"four-byte characters", repeat(u8(0x1F600), 12), 9, repeat(u8(0x1F600), 2) + " ... " + repeat(u8(0x1F600), 2)},
      {"empty", "", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shorten_str(c.text, c.size), c.expected);
  }
}

// Text that is already escaped is escaped again, so "&amp;" turns into "&amp;amp;". Control
// characters and UTF-8 bytes pass through unchanged.
TEST(Enc, EscapesTheFiveMarkupCharacters) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a<b", "a&lt;b"},
      {"&", "&amp;"},
      {"<>\"'&", "&lt;&gt;&quot;&#x27;&amp;"},
      {"x&amp;", "x&amp;amp;"},
      {"\xc3\xa9<\x01\t", "\xc3\xa9&lt;\x01\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EscapedText got = enc(c.text);
    EXPECT_FALSE(got.is_borrowed());
    EXPECT_EQ(got.view(), c.expected);
  }
}

TEST(Enc, PlainTextIsBorrowed) {
  for (const std::string_view text : {std::string_view("plain text\n\x01"), std::string_view(""),
                                      std::string_view("\xc3\xa9 long enough to leave small-string storage")}) {
    const EscapedText got = enc(text);
    EXPECT_TRUE(got.is_borrowed());
    // Equal pointers show that nothing was copied, so such a result is usable only while the
    // source text lives.
    EXPECT_EQ(got.view().data(), text.data());
    EXPECT_EQ(got.view().size(), text.size());
  }
}

// A text as short as "&lt;" can be stored inside the string object itself, so a view remembered
// from before the move could still point into a. Both ways of reading b must find the text in b.
TEST(Enc, OwnedResultSurvivesMoves) {
  EscapedText a = enc("<");
  EscapedText b = std::move(a);
  EXPECT_EQ(b, "&lt;");
  EXPECT_EQ(b.str(), "&lt;");
}

TEST(FormatIntRoman, ValidValues) {
  const struct {
    std::uint32_t value;
    const char* expected;
  } cases[] = {
      {1, "i"},    {4, "iv"},     {9, "ix"},       {14, "xiv"},     {40, "xl"},
      {90, "xc"},  {400, "cd"},   {900, "cm"},     {1994, "mcmxciv"}, {3999, "mmmcmxcix"},
      {8, "viii"}, {3000, "mmm"}, {2024, "mmxxiv"}, {49, "xlix"},    {500, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = format_int_roman(c.value);
    // ASSERT, so that the test stops before *got reads a value that is not there.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(FormatIntRoman, OutOfRangeIsRefused) {
  // The upper end is exclusive: 3999 is the last value accepted and 4000 is already refused.
  for (const std::uint32_t value : {0u, 4000u, 4001u, 4294967295u}) {
    SCOPED_TRACE(value);
    const auto got = format_int_roman(value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), PdfErrorKind::InvalidArgument);
    EXPECT_EQ(got.error().message(), "invalid argument: value must be in range 1..4000");
  }
}

// There is no zero digit, so 1 is subtracted before each division by 26: 53 gives 52 % 26 = 0,
// "a", then 52 / 26 = 2, "b", read as "ba". Two letters end at 26 + 676 = 702, three at 702 +
// 17576 = 18278.
TEST(FormatIntAlpha, BijectiveBase26) {
  const struct {
    std::uint32_t value;
    const char* expected;
  } cases[] = {
      {1, "a"},     {26, "z"},     {27, "aa"},   {52, "az"},           {53, "ba"},
      {702, "zz"},  {703, "aaa"},  {18278, "zzz"}, {18279, "aaaa"}, {4294967295u, "mwlqkwu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = format_int_alpha(c.value);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
  // With no zero digit, 0 has no spelling and must be an error, not an empty string.
  const auto zero = format_int_alpha(0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), PdfErrorKind::InvalidArgument);
  EXPECT_EQ(zero.error().message(), "invalid argument: value must be positive");
}

// 0.0625 lies exactly between 0.062 and 0.063 and takes the even 2; 0.1875 takes 0.188 for the
// same reason. The sign survives on zeros and infinities but is dropped from NaN.
TEST(Bbox2Str, FixedThreeDecimals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Rect box;
    const char* expected;
  } cases[] = {
      {"example", {0, 1.5, 612, 792.25}, "0.000,1.500,612.000,792.250"},
      {"negative rounding to zero keeps its sign", {-0.0004, 1, 2, 3}, "-0.000,1.000,2.000,3.000"},
      {"negative zero", {-0.0, 0.0, -1.5, 1e-9}, "-0.000,0.000,-1.500,0.000"},
      // Exact binary ties round to the even digit.
      {"exact ties to even", {0.0625, 2.0625, 0.1875, -0.0625}, "0.062,2.062,0.188,-0.062"},
      // 0.0005 and 1.0005 are not ties in binary: rounding follows the exact value.
      {"near ties follow the binary value", {0.0005, 1.0005, 0.0015, 2.675}, "0.001,1.000,0.002,2.675"},
      {"special values", {inf, -inf, std::nan(""), -std::nan("")}, "inf,-inf,NaN,NaN"},
      {"large", {1e20, -123456789.0625, 0, 0}, "100000000000000000000.000,-123456789.062,0.000,0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bbox2str(c.box), c.expected);
  }
}

// A whole number gets no decimal point. The literal 9007199254740993.0 is 2^53 + 1, which a double
// cannot hold, so the value is already ...992 before it is formatted.
TEST(FormatFloatPlain, ShortestDigitsWithoutExponent) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {12.0, "12"},
      {9.5, "9.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e16, "10000000000000000"},
      {1e20, "100000000000000000000"},
      // Beyond 2^53 the shortest digits are fewer than the integer digits:
      // the rest are zeros, not the binary value's expansion.
      {1e23, "100000000000000000000000"},
      {1.5e300, "15" + std::string(299, '0')},
      {-2.5e17, "-250000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.5e-7, "0.00000015"},
      {123.25, "123.25"},
      {1000000000000000.5, "1000000000000000.5"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float_plain(c.value), c.text);
  }
}

// Any double: the text reads back as the same value, has no exponent, and
// its significant digits are those of the shortest scientific form.
TEST(FormatFloatPlain, RoundTripsWithShortestDigitsOnRandomBits) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 rng(2029);
  for (int round = 0; round < 20000; ++round) {
    double v = 0;
    const std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaNs are left out, as they have no digits to compare.
    if (!std::isfinite(v)) continue;
    const std::string plain = format_float_plain(v);
    SCOPED_TRACE(plain);
    ASSERT_EQ(plain.find_first_of("eE"), std::string::npos);
    double back = 0;
    const auto parsed = std::from_chars(plain.data(), plain.data() + plain.size(), back);
    // The parser must consume the whole text; stopping early would mean a stray character.
    ASSERT_EQ(parsed.ptr, plain.data() + plain.size());
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    char sci[32];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    // Keeps what stands before the exponent: "-1.5e-07" leaves "-1.5", and dropping the point and
    // sign leaves "15".
    std::string want(sci, std::find(sci, res.ptr, 'e'));
    std::erase(want, '.');
    std::erase(want, '-');
    std::string got = plain;
    std::erase(got, '.');
    std::erase(got, '-');
    // Drops the zeros that only place the point: "-0.00000015" has become "000000015" and is now
    // "15". If all digits are zero the search returns npos, and the minimum keeps the last one.
    got.erase(0, std::min(got.find_first_not_of('0'), got.size() - 1));
    // Drops the zeros that pad large integers. When no other digit is found, npos + 1 wraps to 0
    // and the string is emptied, which is why an empty string is turned back into "0" below.
    got.erase(std::min(got.find_last_not_of('0') + 1, got.size()));
    want.erase(std::min(want.find_last_not_of('0') + 1, want.size()));
    if (want.empty()) want = "0";
    if (got.empty()) got = "0";
    ASSERT_EQ(got, want);
  }
}
