// Show-text rendering: glyph placement, spacing, rendering modes, the
// font-less fallback, glyph boxes, interning order.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"

namespace quarnel {
namespace {

using testing::AnalyzerRig;
using testing::FakeFont;
using testing::items_of;
using testing::str_item;

// chars points into page.items, so the pointers are usable only while the page they came from is
// alive.
struct Shown {
  std::vector<const ArenaChar*> chars;
  ArenaPage page;
};

// Runs one show-text call with `font` (null: none) and returns its glyphs.
Shown show(AnalyzerRig& rig, PDFTextState& ts, const FakeFont* font, std::vector<PDFTextSeqItem> seq,
           const PDFGraphicState& gs = {}) {
  // ts is changed by the call: its linematrix ends at the position after the last glyph or number,
  // which many tests check afterwards.
  device::detail::render_text_sequence_with(rig.analyzer, ts, font, seq, gs);
  Shown s;
  // finish closes the rig's page, so a rig serves one call of show; tests with several calls on
  // one page use the renderer directly. The pointers are gathered after this assignment because
  // they must refer to the page that is returned.
  s.page = rig.finish();
  for (const ArenaChar* c : items_of<ArenaChar>(s.page.items)) s.chars.push_back(c);
  return s;
}

// Everything but the size keeps its default value, so a test sets just the parameters it is about.
PDFTextState text_state(double fontsize) {
  PDFTextState ts;
  ts.fontsize = fontsize;
  return ts;
}

// A null font selects the fallback rendering, with an advance of 0.6 times the size. At size 10
// the two glyphs start at 0 and 6.
TEST(ShowText, FontlessGlyphsAreFixedPitch) {
  AnalyzerRig rig;
  PDFTextState ts = text_state(10);
  const Shown s = show(rig, ts, nullptr, {str_item("AB")});
  ASSERT_EQ(s.chars.size(), 2u);
  EXPECT_EQ(rig.text(s.chars[0]->text), "A");
  EXPECT_EQ(rig.text(s.chars[1]->text), "B");
  // Six units wide; the box runs from a quarter of the size below the baseline.
  EXPECT_EQ(s.chars[0]->bbox, (Rect{0, -2.5, 6, 7.5}));
  EXPECT_EQ(s.chars[1]->bbox, (Rect{6, -2.5, 12, 7.5}));
  EXPECT_EQ(s.chars[0]->adv, 6.0);
  EXPECT_EQ(s.chars[0]->size, 10.0);
  EXPECT_TRUE(s.chars[0]->upright);
  EXPECT_EQ(rig.text(s.chars[0]->fontname), "unknown");
  // The position is left after the second glyph, 2 * 6 = 12, ready for the next show-text call.
  EXPECT_EQ(ts.linematrix, (std::array<double, 2>{12, 0}));
}

TEST(ShowText, FontlessTextAndFontName) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> tf_name;
    std::string text;
    std::string fontname;
  };
  // Bytes from space to tilde stand for themselves; bytes on either side of that range become
  // "(cid:n)" with n in decimal. The name set by Tf is reported even though no font object exists,
  // and "unknown" appears when no name was set.
  const Case cases[] = {
      {"control byte", std::string(1, '\x0a'), std::nullopt, "(cid:10)", "unknown"},
      {"space", " ", std::nullopt, " ", "unknown"},
      {"tilde is the last printable", "~", "F9", "~", "F9"},
      {"DEL is not printable", "\x7f", "F9", "(cid:127)", "F9"},
      {"high byte", "\xff", std::nullopt, "(cid:255)", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig;
    PDFTextState ts = text_state(10);
    ts.fontname = c.tf_name;
    const Shown s = show(rig, ts, nullptr, {str_item(c.bytes)});
    ASSERT_EQ(s.chars.size(), 1u);
    EXPECT_EQ(rig.text(s.chars[0]->text), c.text);
    EXPECT_EQ(rig.text(s.chars[0]->fontname), c.fontname);
  }
}

// A page's fontless glyphs share one text per code, across show-text calls
// and direct calls, codes past a byte included; texts keep the keys of their
// first appearance.
TEST(ShowText, FontlessGlyphsOfOnePageShareTheirTexts) {
  AnalyzerRig rig;
  PDFTextState ts = text_state(10);
  // The cast gives the null pointer a font type, which a bare nullptr lacks. The string needs its
  // explicit length because of the NUL in the middle, which must come out as a glyph with code 0.
  device::detail::render_text_sequence_with(rig.analyzer, ts, static_cast<const FakeFont*>(nullptr),
                                     std::vector<PDFTextSeqItem>{str_item(std::string("A\0A", 3))}, PDFGraphicState{});
  device::detail::render_text_sequence_with(rig.analyzer, ts, static_cast<const FakeFont*>(nullptr),
                                     std::vector<PDFTextSeqItem>{str_item(std::string("\0B", 2))}, PDFGraphicState{});
  // Code 300 does not fit in a byte, so it cannot come from the strings above and is passed in
  // directly. Two calls are needed to see that the second reuses the text of the first.
  for (int i = 0; i < 2; ++i) {
    rig.analyzer.render_char_without_font(PDFGraphicState{},
                                          device::detail::FallbackCharRender{.fontsize = 10, .cid = 300});
  }
  const ArenaPage page = rig.finish();
  const auto chars = items_of<ArenaChar>(page.items);
  ASSERT_EQ(chars.size(), 7u);
  const char* const texts[] = {"A", "(cid:0)", "A", "(cid:0)", "B", "(cid:300)", "(cid:300)"};
  for (std::size_t i = 0; i < chars.size(); ++i) EXPECT_EQ(rig.text(chars[i]->text), texts[i]) << "glyph " << i;
  // Equal keys show that a text is stored once, which comparing the resolved strings alone would
  // not prove. Glyphs 1 and 3 come from different show-text calls.
  EXPECT_EQ(chars[0]->text, chars[2]->text);
  EXPECT_EQ(chars[1]->text, chars[3]->text);
  EXPECT_EQ(chars[5]->text, chars[6]->text);
  // Keys grow in the order A, (cid:0), B, (cid:300), the order of first appearance. Preparing the
  // texts of all codes in advance would break this.
  EXPECT_LT(chars[0]->text, chars[1]->text);
  EXPECT_LT(chars[1]->text, chars[4]->text);
  EXPECT_LT(chars[4]->text, chars[5]->text);
}

TEST(ShowText, AdvanceIsWidthTimesSizeTimesScaling) {
  AnalyzerRig rig;
  FakeFont font;
  // The width is a fraction of the font size: 0.5 * 12 gives an advance of 6, and a horizontal
  // scaling of 50 percent halves it to 3.
  font.widths[65] = 0.5;
  PDFTextState ts = text_state(12);
  const Shown s = show(rig, ts, &font, {str_item("A")});
  ASSERT_EQ(s.chars.size(), 1u);
  EXPECT_EQ(s.chars[0]->adv, 6.0);
  EXPECT_EQ(ts.linematrix[0], 6.0);
  // Horizontal glyph box: from descent * size up by the size.
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[1], -0.2 * 12);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[3], -0.2 * 12 + 12);
  EXPECT_EQ(rig.text(s.chars[0]->fontname), "FakeFont");

  // A second rig is needed because show has already finished the first one's page.
  AnalyzerRig rig2;
  PDFTextState half = text_state(12);
  half.scaling = 50;
  const Shown s2 = show(rig2, half, &font, {str_item("A")});
  EXPECT_EQ(s2.chars[0]->adv, 3.0);
}

// Spacing is applied before a glyph once a glyph or number has preceded it. With A, 1000, B the
// position goes 6 after A, back 1000 / 1000 * 10 to -4, then +1 for spacing, so B starts at -3 and
// ends at 3. With -500 first, the position is 5 and spacing puts A at 6.
TEST(ShowText, CharacterSpacingComesBeforeEveryGlyphButTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> strings;  // "#n" is the TJ number n
    std::vector<double> xs;
    double end_x;
  };
  // Font-less glyphs at fontsize 10 advance by 6; spacing 1.
  const Case cases[] = {
      {"one string", {"ABC"}, {0, 7, 14}, 20},
      {"across strings", {"A", "B"}, {0, 7}, 13},
      {"a number first still spaces the first glyph", {"#-500", "A"}, {6}, 12},
      {"a number between glyphs", {"A", "#1000", "B"}, {0, -3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig;
    PDFTextState ts = text_state(10);
    ts.charspace = 1;
    std::vector<PDFTextSeqItem> seq;
    for (const std::string& s : c.strings) {
      // A leading "#" marks a number in this table, so a string that itself begins with that sign
      // cannot be used as a case.
      if (s.starts_with("#")) {
        seq.push_back(PDFTextSeqItem::num(std::stod(s.substr(1))));
      } else {
        seq.push_back(str_item(s));
      }
    }
    const Shown s = show(rig, ts, nullptr, seq);
    ASSERT_EQ(s.chars.size(), c.xs.size());
    for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_DOUBLE_EQ(s.chars[i]->bbox[0], c.xs[i]) << i;
    // No spacing follows the last glyph: ABC ends at 3 * 6 + 2 * 1 = 20, not 21.
    EXPECT_DOUBLE_EQ(ts.linematrix[0], c.end_x);
  }
}

TEST(ShowText, WordSpacingFollowsCid32Only) {
  struct Case {
    const char* name;
    bool two_byte;
    std::string bytes;
    double wordspace;
    double end_x;
    double scaling = 100;
  };
  // FakeFont: every glyph 0.5 wide at size 10, so 5 units.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Word spacing is tied to the decoded code, not to bytes. The bytes 20 41 form one code that is
  // not 32, so the end is 5; the bytes 00 20 form code 32 and end at 5 + 2 = 7. With scaling 50
  // both parts are halved: 5 becomes 2.5 and 4 becomes 2. The strings carry an explicit length
  // since one contains a NUL.
  const Case cases[] = {
      {"after a space", false, "a b", 2, 17},
      {"not after other glyphs", false, "ab", 2, 10},
      {"zero word spacing", false, " ", 0, 5},
      {"a byte 32 inside a two-byte code", true, std::string("\x20\x41", 2), 2, 5},
      {"the two-byte code 32", true, std::string("\x00\x20", 2), 2, 7},
      {"word spacing scaled by the horizontal scaling", false, " ", 4, 2.5 + 2, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig;
    FakeFont font;
    font.two_byte = c.two_byte;
    PDFTextState ts = text_state(10);
    ts.wordspace = c.wordspace;
    ts.scaling = c.scaling;
    show(rig, ts, &font, {str_item(c.bytes)});
    EXPECT_DOUBLE_EQ(ts.linematrix[0], c.end_x);
  }
  // NaN word spacing counts as set: the position after a space becomes NaN.
  AnalyzerRig rig;
  FakeFont font;
  PDFTextState ts = text_state(10);
  ts.wordspace = nan;
  show(rig, ts, &font, {str_item("a")});
  // The code of "a" is not 32, so the NaN is not added and the position stays an ordinary number.
  EXPECT_EQ(ts.linematrix[0], 5.0);
  AnalyzerRig rig2;
  PDFTextState ts2 = text_state(10);
  ts2.wordspace = nan;
  show(rig2, ts2, &font, {str_item(" ")});
  // NaN compares unequal to itself, so the result has to be tested with isnan and not with an
  // equality check.
  EXPECT_TRUE(std::isnan(ts2.linematrix[0]));
}

TEST(ShowText, VerticalFontsAdvanceDownwardAndCentreTheirBoxes) {
  AnalyzerRig rig;
  FakeFont font;
  font.vertical = true;
  // The displacement has an optional horizontal part and a vertical part, in thousandths of the
  // font size. Leaving the first one out means half the glyph's width, here 5 units to the left.
  font.default_disp = VerticalDisp{std::nullopt, 880};
  // 300 thousandths of size 10 shift the second box left by 3, so it spans -3 to 7 where the first
  // spans -5 to 5.
  font.disps[66] = VerticalDisp{300.0, 880};
  PDFTextState ts = text_state(10);
  ts.charspace = 1;
  const Shown s = show(rig, ts, &font, {str_item("AB"), PDFTextSeqItem::num(-100)});
  ASSERT_EQ(s.chars.size(), 2u);
  // No horizontal displacement: the box is centred on the origin.
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[0], -5);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[2], 5);
  // size is the width for vertical text.
  EXPECT_DOUBLE_EQ(s.chars[0]->size, 10);
  // vy' = (1000 - 880) * 10 / 1000 = 1.2; the box spans y from 1.2 to 1.2 + adv.
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[1], 1.2);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[3], 1.2 + 5);
  // Second glyph: y advanced by adv and the spacing; vx = 300 thousandths.
  EXPECT_DOUBLE_EQ(s.chars[1]->bbox[0], -3);
  EXPECT_DOUBLE_EQ(s.chars[1]->bbox[2], 7);
  EXPECT_DOUBLE_EQ(s.chars[1]->bbox[1], 6 + 1.2);
  // A TJ number moves y (down by a negative number means up here).
  EXPECT_DOUBLE_EQ(ts.linematrix[0], 0);
  // The parts are two advances of 5, one character spacing between the glyphs, and 1 from the
  // number -100, since 100 / 1000 * 10 = 1. No spacing is added after the closing number, and x
  // does not move in vertical writing.
  EXPECT_DOUBLE_EQ(ts.linematrix[1], 5 + 1 + 5 + 1);
}

TEST(ShowText, UnicodeFallsBackToTheCidTemplate) {
  AnalyzerRig rig;
  FakeFont font;
  // The font knows code 7 but has no text for it, so the glyph falls back to the template with its
  // code. Code 8 maps to a three-byte UTF-8 string that must stay the text of one glyph.
  font.unicode[7] = std::nullopt;
  font.unicode[8] = std::string("\xEF\xAC\x81");  // a ligature
  font.name.reset();
  PDFTextState ts = text_state(10);
  const Shown s = show(rig, ts, &font, {str_item("\x07\x08")});
  ASSERT_EQ(s.chars.size(), 2u);
  EXPECT_EQ(rig.text(s.chars[0]->text), "(cid:7)");
  EXPECT_EQ(rig.text(s.chars[1]->text), "\xEF\xAC\x81");
  // A font without a name is "unknown".
  EXPECT_EQ(rig.text(s.chars[0]->fontname), "unknown");
}

TEST(ShowText, UprightDependsOnTheGlyphMatrix) {
  struct Case {
    const char* name;
    Matrix tm;
    double scaling;
    bool upright;
  };
  // In these cases a glyph is upright when a, d and the scaling have a positive product. Upside
  // down gives (-1) * (-1) = 1 and counts as upright, a 90 degree turn gives 0 and does not, and a
  // negative scaling flips the sign. The shear leaves a and d alone and changes nothing.
  const Case cases[] = {
      {"plain", kMatrixIdentity, 100, true},
      {"mirrored", {-1, 0, 0, 1, 0, 0}, 100, false},
      {"rotated by 90 degrees", {0, 1, -1, 0, 0, 0}, 100, false},
      {"upside down", {-1, 0, 0, -1, 0, 0}, 100, true},
      {"negative horizontal scaling", kMatrixIdentity, -100, false},
      {"sheared", {1, 0, 0.5, 1, 0, 0}, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rendering with a font and the fallback must agree on the flag, so both run on the same
    // matrix and scaling.
    for (bool with_font : {true, false}) {
      AnalyzerRig rig;
      FakeFont font;
      PDFTextState ts = text_state(10);
      ts.matrix = c.tm;
      ts.scaling = c.scaling;
      const Shown s = show(rig, ts, with_font ? &font : nullptr, {str_item("A")});
      ASSERT_EQ(s.chars.size(), 1u);
      EXPECT_EQ(s.chars[0]->upright, c.upright) << "font " << with_font;
    }
  }
}

TEST(ShowText, GlyphMatrixCombinesTextMatrixCtmAndPosition) {
  AnalyzerRig rig;
  rig.analyzer.set_ctm(Matrix{2, 0, 0, 2, 100, 50});
  FakeFont font;
  PDFTextState ts = text_state(10);
  // Under the CTM the text offset (10, 20) becomes 2 * 10 + 100 = 120 and 2 * 20 + 50 = 90. The
  // line position (3, 4) is doubled as well and added, which gives 126 and 98.
  ts.matrix = Matrix{1, 0, 0, 1, 10, 20};
  ts.linematrix = {3, 4};
  // The rise moves the box but not the glyph matrix: the matrix keeps 98 as its y offset, while
  // the box bottom is at -2 + 2 = 0 in text space. Adding the rise to the matrix too would count
  // it twice.
  ts.rise = 2;
  const Shown s = show(rig, ts, &font, {str_item("A")});
  ASSERT_EQ(s.chars.size(), 1u);
  // Text matrix then CTM: (2, 0, 0, 2, 120, 90); moved to (3, 4).
  EXPECT_EQ(s.chars[0]->matrix, (Matrix{2, 0, 0, 2, 126, 98}));
  // Box in text space (0, -2 + 2, 5, 8 + 2), doubled and moved.
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[0], 126);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[1], 98);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[2], 136);
  EXPECT_DOUBLE_EQ(s.chars[0]->bbox[3], 118);
  // size is measured on the transformed box, 118 - 98 = 20, so it follows the CTM; the font size
  // in the text state is still 10.
  EXPECT_DOUBLE_EQ(s.chars[0]->size, 20);
  // adv stays in text space.
  EXPECT_DOUBLE_EQ(s.chars[0]->adv, 5);
}

TEST(ShowText, InvisibleModesRecordNothingButAdvance) {
  struct Case {
    std::int32_t mode;
    bool recorded;
  };
  // Modes 3 and 7 record no glyphs; the other six do.
  const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, true}, {5, true}, {6, true}, {7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    for (bool with_font : {true, false}) {
      // A new rig for each combination lets the string count below start from an empty arena.
      AnalyzerRig rig;
      FakeFont font;
      PDFTextState ts = text_state(10);
      ts.render = c.mode;
      ts.charspace = 1;
      ts.wordspace = 2;
      const Shown s = show(rig, ts, with_font ? &font : nullptr, {str_item("a b"), PDFTextSeqItem::num(-100)});
      EXPECT_EQ(s.chars.size(), c.recorded ? 3u : 0u);
      // The position advances identically whether or not anything shows.
      const double w = with_font ? 5 : 6;
      // Three glyphs, two character spacings of 1, one word spacing of 2 after the space and 1
      // from the number -100: 15 + 5 = 20 with the font, 18 + 5 = 23 without it.
      EXPECT_DOUBLE_EQ(ts.linematrix[0], 3 * w + 2 * 1 + 2 + 1);
      // Nothing at all is interned for invisible text.
      if (!c.recorded) {
        EXPECT_EQ(rig.arena->string_count(), 0u);
      }
    }
  }
}

TEST(ShowText, VisibleTextAfterInvisibleTextLandsWhereItIsShown) {
  AnalyzerRig rig;
  FakeFont font;
  PDFTextState ts = text_state(10);
  const PDFGraphicState gs;
  // The same text state serves both calls and only its rendering mode changes, so the position
  // reached by the hidden text is where the visible text starts.
  ts.render = 3;
  const PDFTextSeqItem hidden[] = {str_item("Hidden")};
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, hidden, gs);
  ts.render = 0;
  const PDFTextSeqItem visible[] = {str_item("V")};
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, visible, gs);
  const ArenaPage page = rig.finish();
  const auto chars = items_of<ArenaChar>(page.items);
  ASSERT_EQ(chars.size(), 1u);
  // Hidden has six letters of 5 units each, so V starts at 30. Skipping invisible text altogether
  // would put it at 0.
  EXPECT_DOUBLE_EQ(chars[0]->bbox[0], 6 * 5);
}

TEST(ShowText, WithoutAContainerGlyphsAdvanceAndInternButAreNotRecorded) {
  // The argument leaves the rig without a container, so there is nowhere to put the glyphs. The
  // page is not finished here; the test looks at the text state and the arena.
  AnalyzerRig rig(false);
  FakeFont font;
  PDFTextState ts = text_state(10);
  const PDFGraphicState gs;
  const PDFTextSeqItem seq[] = {str_item("ab")};
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, seq, gs);
  EXPECT_EQ(ts.linematrix[0], 10.0);
  // a, the font name, the two colour-space names, b.
  EXPECT_EQ(rig.arena->string_count(), 4u);
  // Both default colours are equal and are stored once. In the same way the two default
  // colour-space names share one string, which is why the count above is four and not five.
  EXPECT_EQ(rig.arena->color_count(), 1u);
}

TEST(ShowText, StringsAreInternedTextFontNcsScsPerGlyph) {
  AnalyzerRig rig;
  FakeFont font;
  PDFTextState ts = text_state(10);
  PDFGraphicState gs;
  // The two spaces and the two colours differ from each other, so each has its own key and a swap
  // of stroking and non-stroking values would show.
  gs.ncs = PDFColorSpace("DeviceRGB", 3);
  gs.scs = PDFColorSpace("DeviceCMYK", 4);
  gs.ncolor = Color::rgb(1, 0, 0);
  gs.scolor = Color::cmyk(0, 0, 0, 1);
  const Shown s = show(rig, ts, &font, {str_item("ab")}, gs);
  ASSERT_EQ(s.chars.size(), 2u);
  // Keys in the order of first interning, as if each glyph interned all four.
  EXPECT_EQ(s.chars[0]->text.get(), 1u);
  EXPECT_EQ(s.chars[0]->fontname.get(), 2u);
  EXPECT_EQ((*s.chars[0]->ncs_name).get(), 3u);
  EXPECT_EQ((*s.chars[0]->scs_name).get(), 4u);
  // The first glyph took keys 1 to 4 for its text, font name and two colour-space names. The
  // second finds three of them already present, so its text "b" gets the next key, 5.
  EXPECT_EQ(s.chars[1]->text.get(), 5u);
  EXPECT_EQ(s.chars[1]->fontname, s.chars[0]->fontname);
  EXPECT_EQ(rig.text(s.chars[0]->ncs_name), "DeviceRGB");
  EXPECT_EQ(rig.text(s.chars[0]->scs_name), "DeviceCMYK");
  // Colours: non-stroking first.
  EXPECT_EQ(s.chars[0]->ncolor.index(), 0u);
  // Colour indices count from 0, while the string keys above start at 1.
  EXPECT_EQ(s.chars[0]->scolor.index(), 1u);
  const auto nc = rig.arena->color(s.chars[0]->ncolor);
  EXPECT_EQ(std::vector<double>(nc.begin(), nc.end()), (std::vector<double>{1, 0, 0}));
  // The stroking colour is read through the second glyph and the non-stroking one through the
  // first, so both glyphs are checked against the colours of the call.
  const auto sc = rig.arena->color(s.chars[1]->scolor);
  EXPECT_EQ(std::vector<double>(sc.begin(), sc.end()), (std::vector<double>{0, 0, 0, 1}));
}

// Consecutive show-text calls on one page, each changing one of the names
// the glyphs carry (or none): every glyph names the font and colour spaces
// of its own call.
TEST(ShowText, EachCallCarriesItsOwnFontAndColourSpaceNames) {
  struct Call {
    const char* font;
    const char* ncs;
    const char* scs;
  };
  // The second call repeats the first, which covers names that stay the same between calls. The
  // sixth returns to the names of the first after all three had changed, so a name left over from
  // the call before it would be noticed.
  const Call calls[] = {
      {"F1", "DeviceGray", "DeviceGray"}, {"F1", "DeviceGray", "DeviceGray"}, {"F2", "DeviceGray", "DeviceGray"},
      {"F2", "DeviceRGB", "DeviceGray"},  {"F2", "DeviceRGB", "DeviceCMYK"},  {"F1", "DeviceGray", "DeviceGray"},
      {"F1", "DeviceGray", "DeviceRGB"},
  };
  AnalyzerRig rig;
  PDFTextState ts = text_state(10);
  for (const Call& c : calls) {
    // The text state is shared by the calls, but the graphic state is built anew, so names can
    // reach a glyph just from its own call or from something the analyzer keeps.
    ts.fontname = c.font;
    PDFGraphicState gs;
    // The component count is 1 for each space, even DeviceRGB and DeviceCMYK, because this test
    // compares names alone.
    gs.ncs = PDFColorSpace(c.ncs, 1);
    gs.scs = PDFColorSpace(c.scs, 1);
    device::detail::render_text_sequence_with(rig.analyzer, ts, static_cast<const FakeFont*>(nullptr),
                                       std::vector<PDFTextSeqItem>{str_item("x")}, gs);
  }
  const ArenaPage page = rig.finish();
  const auto chars = items_of<ArenaChar>(page.items);
  ASSERT_EQ(chars.size(), std::size(calls));
  // The names are looked up after the whole page is done, so strings interned by later calls must
  // not disturb the keys of earlier glyphs.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "call " << i);
    EXPECT_EQ(rig.text(chars[i]->fontname), calls[i].font);
    EXPECT_EQ(rig.text(chars[i]->ncs_name), calls[i].ncs);
    EXPECT_EQ(rig.text(chars[i]->scs_name), calls[i].scs);
  }
}

TEST(ShowText, ColourComponentsMatchToVec) {
  // The patterns cover a colour with no underlying one, a pattern over RGB and a pattern over
  // another pattern. The innermost grey is -0.0, so its sign must survive two levels of nesting.
  const Color colors[] = {
      Color::gray(0.5),
      Color::rgb(0.1, 0.2, 0.3),
      Color::cmyk(1, 2, 3, 4),
      Color(model::PatternColored{"P1"}),
      Color(model::PatternUncolored(Color::rgb(1, 0, 1), "P2")),
      Color(model::PatternUncolored(Color(model::PatternUncolored(Color::gray(-0.0), "inner")), "outer")),
  };
  for (const Color& c : colors) {
    // Four doubles are enough for the widest colour here, CMYK. The buffer starts uninitialised,
    // so the loop below reads only as many values as the returned size gives.
    std::array<double, 4> buf;
    const auto comps = device::detail::color_components(c, buf);
    const std::vector<double> expected = c.to_vec();
    ASSERT_EQ(comps.size(), expected.size());
    for (std::size_t i = 0; i < comps.size(); ++i) {
      // -0.0 and 0.0 compare equal, so the sign bit is checked separately from the value.
      EXPECT_EQ(std::signbit(comps[i]), std::signbit(expected[i]));
      EXPECT_EQ(comps[i], expected[i]);
    }
  }
}

TEST(ShowText, DegenerateMatricesNeverFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The matrices cover NaN, infinity, a singular matrix and values close to the largest double,
  // where a sum or product overflows to infinity.
  const Matrix ctms[] = {{nan, 0, 0, nan, 0, 0}, {inf, 0, 0, inf, 0, 0}, {0, 0, 0, 0, 0, 0}, {1e308, 0, 0, 1e308, 1e308, 0}};
  for (const Matrix& m : ctms) {
    for (bool with_font : {true, false}) {
      AnalyzerRig rig;
      rig.analyzer.set_ctm(m);
      FakeFont font;
      // The font size is NaN for each matrix, so the first advance is NaN and the second glyph
      // starts from a position that is no longer a number.
      PDFTextState ts = text_state(nan);
      const Shown s = show(rig, ts, with_font ? &font : nullptr, {str_item("ab")});
      // Coordinates made of NaN cannot be compared for equality, so the test asks just that both
      // glyphs are still recorded.
      EXPECT_EQ(s.chars.size(), 2u);
    }
  }
}

TEST(ShowText, TheFontlessRenderingOfOneGlyphCanBeCalledDirectly) {
  AnalyzerRig rig;
  // Here the scaling is a fraction, 0.5 for 50 percent, whereas the text state holds it as a
  // percentage. Size and rise are in text space, and the matrix places the glyph origin at (10,
  // 10).
  const device::detail::FallbackCharRender params{.char_matrix = Matrix{1, 0, 0, 1, 10, 10},
                                           .fallback_fontname = "F1",
                                           .fontsize = 20,
                                           .scaling = 0.5,
                                           .rise = 1,
                                           .cid = 65};
  // The call returns the advance, 0.6 * 20 * 0.5 = 6, and leaves moving the position to the
  // caller, since it gets no text state.
  const double adv = rig.analyzer.render_char_without_font(PDFGraphicState{}, params);
  EXPECT_DOUBLE_EQ(adv, 6);
  const ArenaPage page = rig.finish();
  const auto chars = items_of<ArenaChar>(page.items);
  ASSERT_EQ(chars.size(), 1u);
  // The box starts a quarter of the size below the origin and is one size high, then is raised by
  // 1: y runs from 10 - 5 + 1 = 6 to 10 + 15 + 1 = 26, and x from 10 by the advance to 16.
  EXPECT_EQ(chars[0]->bbox, (Rect{10, 10 - 5 + 1, 16, 10 + 15 + 1}));
  EXPECT_EQ(rig.text(chars[0]->fontname), "F1");
  EXPECT_EQ(chars[0]->adv, 6);
}

}  // namespace
}  // namespace quarnel
