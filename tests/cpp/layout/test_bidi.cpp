#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "support/encodings.hpp"
#include "quarnel/layout/bidi.hpp"
#include "quarnel/layout/white_space.hpp"

using namespace quarnel;

namespace {

using quarnel::testing::u8;

constexpr char32_t kAlef = 0x05D0, kBet = 0x05D1, kGimel = 0x05D2;

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

}  // namespace

TEST(Bidi, ReorderTextPerLine) {
  const Case cases[] = {
      {"empty", "", ""},
      {"latin unchanged", "abc", "abc"},
      {"latin with final line feed", "abc\n", "abc\n"},
      {"empty line kept", "a\n\nb", "a\n\nb"},
      {"only line feeds", "\n\n", "\n\n"},
      {"hebrew reversed", u8({kAlef, kBet, kGimel}), u8({kGimel, kBet, kAlef})},
      {"right-to-left paragraph with latin", u8({kAlef, kBet, ' ', 'a', 'b', 'c'}), u8({'a', 'b', 'c', ' ', kBet, kAlef})},
      {"left-to-right paragraph with hebrew", u8({'a', 'b', 'c', ' ', kAlef, kBet}), u8({'a', 'b', 'c', ' ', kBet, kAlef})},
      {"two lines reversed separately", u8({kAlef, kBet, '\n', kGimel, 0x05D3}), u8({kBet, kAlef, '\n', 0x05D3, kGimel})},
      {"brackets keep their code points", u8({kAlef, ' ', '(', kBet, kGimel, ')'}), u8({')', kGimel, kBet, '(', ' ', kAlef})},
      {"digits stay left to right inside hebrew", u8({kAlef, ' ', '1', '2', ' ', kBet}), u8({kBet, ' ', '1', '2', ' ', kAlef})},
      {"combining mark ends up before its base", u8({kAlef, 0x05B8, kBet}), u8({kBet, 0x05B8, kAlef})},
      {"paragraph separator splits a line", u8({kAlef, kBet, 0x2029, 'a', 'b'}), u8({0x2029, kBet, kAlef, 'a', 'b'})},
      // A later paragraph goes after the ones before it, never over them.
      {"left-to-right then right-to-left paragraph", u8({'a', 'b', 0x2029, kAlef, kBet}), u8({'a', 'b', 0x2029, kBet, kAlef})},
      {"right-to-left paragraphs across a carriage return", u8({kAlef, kBet, '\r', kGimel, 0x05D3}),
       u8({'\r', kBet, kAlef, 0x05D3, kGimel})},
      {"three paragraphs", u8({'a', 'b', 0x2029, kAlef, kBet, 0x1C, 'c', 'd'}), u8({'a', 'b', 0x2029, 0x1C, kBet, kAlef, 'c', 'd'})},
      {"two right-to-left paragraphs after a left-to-right one", u8({'a', 0x1E, kAlef, kBet, 0x2029, kGimel, 0x05D3}),
       u8({'a', 0x1E, 0x2029, kBet, kAlef, 0x05D3, kGimel})},
      {"information separator U+001D", u8({'a', 0x1D, kAlef, kBet}), u8({'a', 0x1D, kBet, kAlef})},
      {"next line U+0085", u8({'a', 0x85, kAlef, kBet}), u8({'a', 0x85, kBet, kAlef})},
      {"separator paragraphs on two lines", u8({'a', 0x2029, kAlef, kBet, '\n', 'b', '\r', kGimel, 0x05D3}),
       u8({'a', 0x2029, kBet, kAlef, '\n', 'b', '\r', 0x05D3, kGimel})},
      // A CR LF line end is the line's line break, kept in place as a lone
      // LF is; its CR does not move to the front of a right-to-left line.
      {"right-to-left line ending in CR LF", u8({kAlef, '\r', '\n'}), u8({kAlef, '\r', '\n'})},
      {"right-to-left lines ending in CR LF", u8({kAlef, kBet, '\r', '\n', kGimel, 0x05D3, '\r', '\n'}),
       u8({kBet, kAlef, '\r', '\n', 0x05D3, kGimel, '\r', '\n'})},
      {"a carriage return inside a line stays a separator", u8({kAlef, '\r', kBet, '\n'}),
       u8({'\r', kAlef, kBet, '\n'})},
      {"supplementary characters stay whole", u8({0x10900, 0x10901}), u8({0x10901, 0x10900})},
      {"embedded latin stays at an even level", u8({0x202B, 'a', 'b', 0x202C}), u8({0x202B, 'a', 'b', 0x202C})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout::reorder_text_per_line(c.in), c.out);
  }
}

// Each paragraph of a line takes its own base direction and its own weak-type
// context: digits and brackets at the start of a paragraph after a
// right-to-left one read as they would on a line of their own, after every
// kind of separator. In one analysis of the whole line the digits looked
// back across the separator to the Hebrew letter ("1 2" came out "2 1",
// "(1) a" as ")1( a").
TEST(Bidi, ParagraphAfterARightToLeftOneStartsAfresh) {
  const char32_t separators[] = {0x2029, '\r', 0x1C, 0x1D, 0x1E, 0x85};
  const struct {
    const char* name;
    std::string second;
  } starts[] = {
      {"two numbers", "1 2"},
      {"a bracketed number and a word", "(1) a"},
      {"a number then a bracketed word", "12 [b]"},
      {"a bracketed number then a number", "[1] 2"},
      {"a number, a bracket and a hebrew letter", u8({'1', ' ', '(', kBet, ')'})},
  };
  for (const char32_t sep : separators) {
    for (const auto& s : starts) {
      SCOPED_TRACE(::testing::Message() << s.name << ", separator U+" << std::hex << static_cast<std::uint32_t>(sep));
      // The second paragraph alone gives its own visual text; after the
      // right-to-left first paragraph (alef, its separator first once
      // reversed) it must give the same.
      const std::string alone = layout::reorder_text_per_line(s.second);
      EXPECT_EQ(layout::reorder_text_per_line(u8({kAlef, sep}) + s.second), u8({sep, kAlef}) + alone);
    }
  }
  EXPECT_EQ(layout::reorder_text_per_line(u8({kAlef, 0x2029}) + "1 2"), u8({0x2029, kAlef}) + "1 2");
  EXPECT_EQ(layout::reorder_text_per_line(u8({kAlef, 0x2029}) + "(1) a"), u8({0x2029, kAlef}) + "(1) a");
}

// The paragraph separators are the characters of bidirectional class B.
TEST(Bidi, ParagraphSeparatorsAreClassB) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool b = u_charDirection(static_cast<UChar32>(c)) == U_BLOCK_SEPARATOR;
    ASSERT_EQ(layout::detail::ends_paragraph(c), b) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// A line reorders as its paragraphs each reordered alone, one after the
// other (cut after each class-B character, a CR LF pair being one), on
// random lines of mixed directions, numbers, brackets and separators.
TEST(Bidi, LineReordersAsItsParagraphsAlone) {
  const char32_t alphabet[] = {kAlef, kBet, 0x0627, 0x0661, 'a', 'b', '1', '2', ' ', '(', ')', '[', ']', '-',
                               '+', '.', 0x2029, '\r', '\n', 0x1C, 0x85, 0x202B, 0x202C, 0x2067, 0x2069};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> len_dist(0, 20);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::vector<char32_t> cps(static_cast<std::size_t>(len_dist(rng)));
    for (auto& c : cps) c = alphabet[pick(rng)];
    std::string line, expect, paragraph;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      paragraph += u8({cps[i]});
      const bool crlf = cps[i] == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n';
      const bool ends = cps[i] == 0x2029 || cps[i] == '\n' || cps[i] == 0x1C || cps[i] == 0x85 ||
                        (cps[i] == '\r' && !crlf);
      if (ends || i + 1 == cps.size()) {
        expect += layout::reorder_single_line(paragraph);
        line += paragraph;
        paragraph.clear();
      }
    }
    ASSERT_EQ(layout::reorder_single_line(line), expect) << "round " << round;
  }
}

// Where removed formatting characters land is the algorithm's choice; that
// they stay, and that an override reverses what it covers, is ours.
TEST(Bidi, OverrideReversesLatinAndControlsStay) {
  const std::string out = layout::reorder_text_per_line(u8({'x', 0x202E, 'a', 'b', 0x202C}));
  EXPECT_EQ(out.size(), 9u);
  EXPECT_EQ(out.front(), 'x');
  EXPECT_NE(out.find("ba"), std::string::npos);
  EXPECT_NE(out.find(u8({0x202E})), std::string::npos);
  EXPECT_NE(out.find(u8({0x202C})), std::string::npos);
}

TEST(Bidi, NormalizePresentationForms) {
  const Case cases[] = {
      {"alef isolated form", u8({0xFE8D}), u8({0x0627})},
      {"allah ligature", u8({0xFDF2}), u8({0x0627, 0x0644, 0x0644, 0x0647})},
      {"first of the range", u8({0xFB50}), u8({0x0671})},
      {"ligature fi alone is kept", u8({'x', 0xFB01}), u8({'x', 0xFB01})},
      {"ligature fi folded with a presentation form", u8({0xFB01, 0xFE8D}), u8({'f', 'i', 0x0627})},
      {"zero width no-break space triggers but stays", u8({0xFEFF, 0x2460}), u8({0xFEFF, '1'})},
      {"plain text", "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout::normalize_presentation_forms_for_output(c.in), c.out);
  }
  EXPECT_TRUE(layout::contains_arabic_presentation_forms(u8({0xFDFF})));
  EXPECT_TRUE(layout::contains_arabic_presentation_forms(u8({0xFE70})));
  EXPECT_FALSE(layout::contains_arabic_presentation_forms(u8({0xFB4F})));
  EXPECT_FALSE(layout::contains_arabic_presentation_forms(u8({0xFE6F})));
  EXPECT_FALSE(layout::contains_arabic_presentation_forms(u8({0xFE00})));
}

TEST(Bidi, ReorderForOutputReversesThenFolds) {
  // Lam isolated, alef isolated: reversed first, then folded.
  const std::string in = u8({0xFEDD, 0xFE8D, '\n'});
  EXPECT_EQ(layout::reorder_text_for_output(in), u8({0x0627, 0x0644, '\n'}));
  EXPECT_EQ(layout::reorder_text_for_output(std::string(in)), u8({0x0627, 0x0644, '\n'}));
  EXPECT_EQ(layout::reorder_text_for_output(std::string("plain\n")), "plain\n");
}

// Below U+0590 nothing can be right-to-left; the fast path must agree with
// the full algorithm on any such text.
TEST(Bidi, FastPathAgreesWithIcuOnRandomText) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len_dist(0, 24);
  std::uniform_int_distribution<std::uint32_t> pick(0, 0x58F);
  for (int round = 0; round < 5000; ++round) {
    std::u32string cps;
    const int len = len_dist(rng);
    for (int i = 0; i < len; ++i) {
      std::uint32_t c = pick(rng);
      if (c == '\n' || c == 0) c = 'x';  // one line, no embedded NUL
      cps += static_cast<char32_t>(c);
    }
    std::string line;
    for (char32_t c : cps) line += u8({c});
    ASSERT_FALSE(layout::may_need_reordering(line));
    ASSERT_EQ(layout::reorder_single_line(line), layout::detail::reorder_single_line_icu(line)) << "round " << round;
  }
}

// One line given whole to reorder_single_line, its paragraph separators
// included: the fast path and the ICU path give the same visual text.
TEST(Bidi, SingleLineEdgesAgreeWithIcu) {
  const Case cases[] = {
      // A trailing separator belongs to its right-to-left paragraph and goes
      // first with it; a CR LF pair goes as one, in its order (reversed, it
      // read as LF CR, two line ends).
      {"alef then LF", u8({kAlef, '\n'}), u8({'\n', kAlef})},
      {"alef then CR", u8({kAlef, '\r'}), u8({'\r', kAlef})},
      {"alef then CR LF", u8({kAlef, '\r', '\n'}), u8({'\r', '\n', kAlef})},
      {"right-to-left paragraphs across CR LF", u8({kAlef, kBet, '\r', '\n', kGimel, 0x05D3}),
       u8({'\r', '\n', kBet, kAlef, 0x05D3, kGimel})},
      {"left-to-right paragraph ending in CR LF", u8({'a', kAlef, kBet, '\r', '\n'}),
       u8({'a', kBet, kAlef, '\r', '\n'})},
      // U+0590 is unassigned but right-to-left by default, as is its whole
      // block: the first strong character makes a right-to-left paragraph.
      {"U+0590 then latin", u8({0x0590, 'a'}), u8({'a', 0x0590})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout::reorder_single_line(c.in), c.out);
    EXPECT_EQ(layout::detail::reorder_single_line_icu(c.in), c.out);
  }
}

TEST(Bidi, FastPathBoundary) {
  EXPECT_FALSE(layout::may_need_reordering(u8({0x058F})));
  EXPECT_TRUE(layout::may_need_reordering(u8({0x0590})));
  EXPECT_TRUE(layout::may_need_reordering(u8({0x200F})));
  EXPECT_TRUE(layout::may_need_reordering(u8({0x1F600})));
}

TEST(WhiteSpace, AllWhiteSpaceTable) {
  const struct {
    const char* name;
    std::string text;
    bool all;
  } cases[] = {
      {"empty", "", false},
      {"space and line feed", " \n", true},
      {"tab to carriage return", "\t\x0b\x0c\r", true},
      {"no-break and ideographic spaces", u8({0xA0, 0x3000, 0x2029, 0x85}), true},
      {"zero width space is not white space", u8({0x200B}), false},
      {"letter", " a ", false},
      {"malformed byte", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_all_white_space(c.text), c.all);
  }
}
