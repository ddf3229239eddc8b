// Words, plain cell text and layout-preserving cell text.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/layout/table/cell_text.hpp"
#include "quarnel/layout/table/words.hpp"
#include "table/table_test_support.hpp"

namespace quarnel::table {
namespace {

using namespace testing;

// Reduces words to their text in the order returned, so the comparisons also check the order of
// the words.
std::vector<std::string> texts(const std::vector<WordObj>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

// The pointers refer into the given vector, which must outlive them and must not grow while they
// are in use.
std::vector<const CharObj*> refs(const std::vector<CharObj>& chars) {
  std::vector<const CharObj*> out;
  for (const auto& c : chars) out.push_back(&c);
  return out;
}

// One row of the segmentation table. The characters are made with the test's arena, and the same
// arena has to be passed to extract_words.
struct WordCase {
  const char* name;
  std::vector<CharObj> chars;
  TextSettings settings;
  std::vector<std::string> want;
};

// The default tolerance shows in two neighbouring rows: "a" ends at 5, and a "b" starting at 8
// still joins, while one at 8.000001 begins a new word. Input order matters only in text flow,
// where a "b" at 8 after an "a" at 10 is a step back and splits; otherwise characters are sorted
// by x0 first. A NaN position makes every gap comparison false, so it joins.
TEST(Words, Segmentation) {
  PageArena a;
  // Starts from the default settings and lets f change what the row is about, so each row shows
  // only its difference.
  auto with = [](auto f) {
    TextSettings s;
    f(s);
    return s;
  };
  const std::vector<WordCase> cases = {
      {"empty", {}, {}, {}},
      {"blanks only", {make_char(a, " ", 0, 0, 5, 10), make_char(a, "\t", 5, 0, 10, 10)}, {}, {}},
      {"blank splits", line_of(a, "A B", 0, 0), {}, {"A", "B"}},
      {"blank kept", line_of(a, "A B", 0, 0), with([](auto& s) { s.keep_blank_chars = true; }), {"A B"}},
      {"split characters stand alone", line_of(a, "a,b", 0, 0),
       with([](auto& s) { s.split_at_punctuation = ",."; }), {"a", ",", "b"}},
      {"gap equal to tolerance joins", {make_char(a, "a", 0, 0, 5, 10), make_char(a, "b", 8, 0, 13, 10)}, {}, {"ab"}},
      {"gap beyond tolerance splits",
       {make_char(a, "a", 0, 0, 5, 10), make_char(a, "b", 8.000001, 0, 13, 10)}, {}, {"a", "b"}},
      {"backward step splits in text flow",
       {make_char(a, "a", 10, 0, 15, 10), make_char(a, "b", 8, 0, 13, 10)},
       with([](auto& s) { s.use_text_flow = true; }), {"a", "b"}},
      {"sorted by x0 outside text flow", {make_char(a, "b", 5, 0, 10, 10), make_char(a, "a", 0, 0, 5, 10)}, {}, {"ab"}},
      {"ratio tolerance", {make_char(a, "a", 0, 0, 5, 10, true, 10), make_char(a, "b", 9.5, 0, 14, 10)},
       with([](auto& s) { s.x_tolerance_ratio = 0.5; s.x_tolerance = 100; }), {"ab"}},
      {"ligature expanded", {make_char(a, "\xEF\xAC\x81", 0, 0, 5, 10), make_char(a, "x", 5, 0, 10, 10)}, {}, {"fix"}},
      {"ligature kept", {make_char(a, "\xEF\xAC\x81", 0, 0, 5, 10)},
       with([](auto& s) { s.expand_ligatures = false; }), {"\xEF\xAC\x81"}},
      {"lines top to bottom", {make_char(a, "b", 0, 50, 5, 60), make_char(a, "a", 0, 0, 5, 10)}, {}, {"a", "b"}},
      {"vertical column reads down",
       {make_char(a, "2", 0, 10, 10, 20, false), make_char(a, "1", 0, 0, 10, 10, false)}, {}, {"12"}},
      {"vertical column reads up",
       {make_char(a, "2", 0, 10, 10, 20, false), make_char(a, "1", 0, 0, 10, 10, false)},
       with([](auto& s) { s.vertical_ttb = false; }), {"21"}},
      {"nan coordinates never split", {make_char(a, "a", 0, 0, 5, 10), make_char(a, "b", NAN, 0, NAN, 10)}, {}, {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(extract_words(c.chars, c.settings, a)), c.want);
  }
}

// The two characters span 10 to 20 and 100 to 110, and the word takes that union as its box, with
// width 10. The character that is not upright forms a word of its own and comes after the upright
// one, although it lies higher on the page.
TEST(Words, MergedGeometryAndDirection) {
  PageArena a;
  auto chars = line_of(a, "ab", 10, 100);
  // Set on the first character alone, and expected back as the doctop of the whole word.
  chars[0].doctop = 1100;
  chars.push_back(make_char(a, "z", 0, 0, 10, 10, false));
  const auto words = extract_words(chars, {}, a);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "ab");
  EXPECT_EQ((std::array{words[0].x0, words[0].x1, words[0].top, words[0].bottom, words[0].doctop, words[0].width}),
            (std::array{10.0, 20.0, 100.0, 110.0, 1100.0, 10.0}));
  EXPECT_EQ(words[0].direction, TextDir::kLtr);
  EXPECT_EQ(words[1].direction, TextDir::kTtb);
  EXPECT_FALSE(words[1].upright);
}

// The order of the text follows the script, not the x positions: the letter painted furthest right
// comes first.
TEST(Words, RightToLeftWordsReadInVisualOrder) {
  PageArena a;
  // Hebrew letters alef, bet painted left to right: the word reads bet-alef.
  std::vector<CharObj> chars{make_char(a, "\xD7\x90", 0, 0, 5, 10), make_char(a, "\xD7\x91", 5, 0, 10, 10)};
  const auto words = extract_words(chars, {}, a);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "\xD7\x91\xD7\x90");
}

TEST(PlainText, LinesAndDirections) {
  PageArena a;
  auto chars = line_of(a, "ab cd", 0, 0);
  for (auto& c : line_of(a, "ef", 0, 30)) chars.push_back(c);
  EXPECT_EQ(extract_text_refs(refs(chars), {}, a), "ab cd\nef");
  // In plain text a bottom-to-top line direction leaves the upper line first. The layout text
  // differs: there the same setting turns the lines round.
  TextSettings btt;
  btt.line_dir = TextDir::kBtt;
  EXPECT_EQ(extract_text_refs(refs(chars), btt, a), "ab cd\nef");
  TextSettings rtl;
  rtl.char_dir = TextDir::kRtl;
  // The characters are a temporary here. It lives until the end of the full expression, so the
  // pointers made by refs stay valid during the call.
  EXPECT_EQ(extract_text_refs(refs(line_of(a, "ab cd", 0, 0)), rtl, a), "ab cd");
  EXPECT_EQ(extract_text_refs({}, {}, a), "");
}

// The tops differ by 2, which still counts as one line. Within it the words go by x, so "a" comes
// first although "b" leads both in the input and in the list of pointers.
TEST(PlainText, WordsOfOneLineByX) {
  PageArena a;
  std::vector<CharObj> chars{make_char(a, "b", 50, 2, 55, 12), make_char(a, "a", 0, 0, 5, 10)};
  EXPECT_EQ(extract_text_refs(refs(chars), {}, a), "a b");
}

TEST(PlainText, HebrewLineRightmostWordFirst) {
  PageArena a;
  std::vector<CharObj> chars{make_char(a, "\xD7\x90", 0, 0, 5, 10), make_char(a, "\xD7\x91", 50, 0, 55, 10),
                             make_char(a, "1", 100, 0, 105, 10), make_char(a, "!", 150, 0, 155, 10)};
  // Runs [alef bet] and [1 !]: the Hebrew run reversed inside, then the runs.
  EXPECT_EQ(extract_text_refs(refs(chars), {}, a), "1 ! \xD7\x91 \xD7\x90");
  // With no Hebrew letter in the line, digits and punctuation keep their left-to-right order.
  const auto neutral = line_of(a, "1 !", 0, 40, 30);
  EXPECT_EQ(extract_text_refs(refs(neutral), {}, a), "1 !");
}

// Each line is a column of the page, and the text is turned so that character k of every column
// forms row k. The columns "abc" and "xy" give "ax", "by" and "c ", the shorter one being filled
// with a blank at its end.
TEST(PlainText, ColumnsTurnedIntoRows) {
  PageArena a;
  std::vector<CharObj> chars;
  for (int i = 0; i < 3; ++i) chars.push_back(make_char(a, std::string(1, char('a' + i)), 0, i * 10, 10, i * 10 + 10));
  for (int i = 0; i < 2; ++i) chars.push_back(make_char(a, std::string(1, char('x' + i)), 20, i * 10, 30, i * 10 + 10));
  TextSettings s;
  s.line_dir = TextDir::kLtr;
  s.char_dir = TextDir::kTtb;
  EXPECT_EQ(extract_text_refs(refs(chars), s, a), "ax\nby\nc ");
  s.char_dir = TextDir::kBtt;
  // Bottom to top, the filling blank goes before the short column instead: "xy" is read as " xy",
  // so x stands beside b and y beside c.
  EXPECT_EQ(textmap_to_string({"abc", "xy"}, TextDir::kLtr, TextDir::kBtt), "a \nbx\ncy");
  // Turning works on whole characters, not bytes, or the two-byte letters would be torn apart. The
  // expected literal is split because a hex escape would otherwise swallow the following a or b as
  // further digits.
  EXPECT_EQ(textmap_to_string({"\xC3\xA9\xC3\xA9", "ab"}, TextDir::kLtr, TextDir::kTtb), "\xC3\xA9" "a\n\xC3\xA9" "b");
}

TEST(LayoutText, Picture) {
  PageArena a;
  WorkBudget budget;
  auto layout = [&](const std::vector<CharObj>& chars, BBox box, TextSettings s = {}) {
    auto r = extract_text_layout_refs(refs(chars), s, box, a, budget);
    EXPECT_TRUE(r.has_value());
    // No expected picture equals this text, so a failed call also shows in the comparison.
    return r ? *r : std::string("<error>");
  };
  const struct {
    const char* name;
    std::vector<CharObj> chars;
    BBox box;
    std::string want;
  } cases[] = {
      {"two rows not three", line_of(a, "ab", 0, 0), {0, 0, 72.5, 39}, "ab        \n          "},
      {"indented word", line_of(a, "ab", 14.5, 0), {0, 0, 72.5, 13}, "  ab      "},
      {"word left of the origin", line_of(a, "ab", -20, 0), {0, 0, 72.5, 13}, "ab        "},
      {"same column still one blank", {make_char(a, "a", 0, 0, 1, 10), make_char(a, "b", 5, 0, 6, 10)},
       {0, 0, 0, 0}, "a b"},
      {"skipped row of blanks", [&] { auto c = line_of(a, "a", 0, 0); c.push_back(make_char(a, "b", 0, 26, 5, 36)); return c; }(),
       {0, 0, 14.5, 39}, "a \n  \nb "},
      {"narrow box", [&] { auto c = line_of(a, "a", 0, 0); c.push_back(make_char(a, "b", 0, 26, 5, 36)); return c; }(),
       {0, 0, 3, 39}, "a\n\nb"},
      {"ligature three columns", {make_char(a, "\xEF\xAC\x83", 0, 0, 5, 10)}, {0, 0, 29, 6}, "ffi "},
      {"empty", {}, {0, 0, 100, 100}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout(c.chars, c.box), c.want);
  }
  // The box of zero size adds no padding, which leaves only the order of the lines to compare.
  TextSettings btt;
  btt.line_dir = TextDir::kBtt;
  auto two = line_of(a, "a", 0, 0);
  two.push_back(make_char(a, "b", 0, 20, 5, 30));
  EXPECT_EQ(layout(two, {0, 0, 0, 0}, btt), "b\na");
}

// At 7.25 per column, x = 1e9 lies about 138 million columns in. The blanks have to be charged to
// the budget before they are written, so the call ends with an error naming the limit and not with
// a huge string.
TEST(LayoutText, HugeCellSpendsTheBudget) {
  PageArena a;
  WorkBudget budget(1'000'000);
  auto chars = line_of(a, "x", 1e9, 0);
  const std::vector<const CharObj*> r{&chars[0]};
  auto text = extract_text_layout_refs(r, {}, {0, 0, 2e9, 1e9}, a, budget);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().message().find("kMaxTableWorkPerPage"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::table
