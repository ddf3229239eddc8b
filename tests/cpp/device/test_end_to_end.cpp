// Whole pages, written by the test PDF builder, run through the page
// interpreter and the layout devices.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnel/interp/layout_device_interpreters.hpp"
#include "quarnel/document/pdf_document.hpp"
#include "quarnel/document/pdf_page.hpp"
#include "support/font_builders.hpp"
#include "support/pdf_builder.hpp"

namespace quarnel {
namespace {

using testing::bfchar_block;
using testing::PdfBuilder;
using testing::tounicode_program;

// A simple font whose printable glyphs are all 500 thousandths wide, with a
// descent of 200 thousandths.
std::uint32_t add_test_font(PdfBuilder& b) {
  // One width for each code from FirstChar 32 to LastChar 126, 95 in all. At the 10-point size
  // used below, each glyph advances 5 units and its box starts 2 units under the baseline; the
  // expected positions in these tests rest on those two numbers.
  std::string widths;
  for (int i = 32; i <= 126; ++i) widths += "500 ";
  return b.add("<< /Type /Font /Subtype /Type1 /BaseFont /TestFont /FirstChar 32 /LastChar 126 /Widths [" + widths +
               "] /FontDescriptor << /Type /FontDescriptor /FontName /TestFont /Descent -200 /Ascent 800 >> >>");
}

// A vertical (Identity-V) composite font whose CIDs 1 to 6 read as six
// ideographs.
std::uint32_t add_vertical_font(PdfBuilder& b) {
  // The Identity ordering says nothing about which characters the CIDs are, so the text can only
  // come from this ToUnicode map.
  const std::string cmap = tounicode_program(
      " /CMapName /V def\n",
      bfchar_block({{1, 0x65E5}, {2, 0x672C}, {3, 0x8A9E}, {4, 0x6587}, {5, 0x5B57}, {6, 0x5217}}));
  // The stream and the descendant font are added before the Type0 dictionary because its text
  // needs their object numbers.
  const auto tounicode = b.add_stream("", cmap);
  // No vertical metrics are given, so the PDF defaults apply: a glyph advances by -1000 and its
  // origin sits at half the width and 880 up.
  const auto desc = b.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /VFont /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /DW 1000 /FontDescriptor << /Type /FontDescriptor /FontName /VFont "
      "/Descent -120 /Ascent 880 >> >>");
  // Identity-V reads two bytes per code, takes the code as the CID and selects vertical writing.
  return b.add("<< /Type /Font /Subtype /Type0 /BaseFont /VFont /Encoding /Identity-V /DescendantFonts [" +
               b.ref(desc) + "] /ToUnicode " + b.ref(tounicode) + " >>");
}

// Closes only the Resources dictionary: extra lands inside it, while text a caller appends to the
// result, such as " /Rotate 90", becomes an entry of the page or form itself. The caller's extra
// must end in a blank or delimiter of its own.
std::string font_resources(const PdfBuilder& b, std::uint32_t font, const std::string& extra = "") {
  return "/Resources << /Font << /F1 " + b.ref(font) + " >> " + extra + ">>";
}

// The pointer is null when the document did not open; aggregate() then returns no page.
struct Doc {
  std::shared_ptr<PDFDocument> doc;
};

Doc open(const std::string& pdf) {
  auto doc = PDFDocument::from_bytes(as_bytes(pdf));
  EXPECT_TRUE(doc.has_value());
  return Doc{doc ? *doc : nullptr};
}

// Runs page `index` through a fresh aggregator, as the engine does.
std::optional<LTPage> aggregate(const Doc& d, std::size_t index, std::optional<LAParams> laparams = std::nullopt) {
  // open() has already recorded the failure, so nothing more is reported here.
  if (!d.doc) return std::nullopt;
  auto page = d.doc->get_page_cached(index);
  EXPECT_TRUE(page.has_value());
  if (!page) return std::nullopt;
  // Declared before the aggregator that uses it, so it is destroyed after it. Both end with this
  // call while the tests go on reading the returned page.
  PageArena arena;
  // Page numbers start at 1 while the index starts at 0.
  PDFPageAggregator agg(std::move(laparams), static_cast<std::int32_t>(index + 1), arena);
  PDFResourceManager rsrcmgr(true);
  PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
  // Interpreting the page is what fills the aggregator, so take_result() has to come after it.
  EXPECT_TRUE(interp.process_page(**page, d.doc.get()).has_value());
  return agg.take_result();
}

// Looks at direct children only: glyphs inside figures are not found, and neither are those that
// layout analysis has moved into text boxes. The pointers refer into the container and hold only
// as long as it does.
std::vector<const LTChar*> chars_of(const LTLayoutContainer& c) {
  std::vector<const LTChar*> out;
  for (const LTItem& it : c.items) {
    if (const auto* ch = std::get_if<LTChar>(&it.value)) out.push_back(ch);
  }
  return out;
}

std::string text_of(const std::vector<const LTChar*>& chars) {
  std::string s;
  for (const LTChar* c : chars) s += c->get_text();
  return s;
}

// The texts of the page's text boxes, in item order.
std::vector<std::string> box_texts(const LTPage& page, std::vector<bool>* vertical = nullptr) {
  std::vector<std::string> out;
  for (const LTItem& it : page.items()) {
    if (const auto* box = std::get_if<TextBoxType>(&it.value)) {
      // The visit covers horizontal and vertical boxes alike. The flags are appended to the
      // caller's vector without clearing it, so a caller that reuses the vector must clear it
      // first.
      out.push_back(std::visit([](const auto& b) { return b.get_text(); }, box->value));
      if (vertical != nullptr) vertical->push_back(box->is_vertical());
    }
  }
  return out;
}

TEST(EndToEnd, RotatedPageWithAnOffsetMediaBox) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // The rotation maps a point (x, y) to (y - 100, 300 - x). The text origin (150, 200) lands at
  // (100, 150), and B, 5 units further along x, at (100, 145). The rectangle's corners (100, 100)
  // and (300, 400) land at (0, 200) and (300, 0).
  const auto content = b.add_stream("", "BT /F1 10 Tf 150 200 Td (AB) Tj ET 100 100 200 300 re f");
  b.add_page("[100 100 300 400]", content, font_resources(b, font) + " /Rotate 90");
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  // Rotated by 90 degrees: the page is as wide as the media box is high.
  EXPECT_EQ(page->bbox(), (Rect{0, 0, 300, 200}));
  const auto chars = chars_of(page->container);
  ASSERT_EQ(chars.size(), 2u);
  // Text runs down the rotated page; glyphs are not upright.
  EXPECT_EQ(chars[0]->matrix, (Matrix{0, -1, 1, 0, 100, 150}));
  EXPECT_EQ(chars[1]->matrix, (Matrix{0, -1, 1, 0, 100, 145}));
  EXPECT_FALSE(chars[0]->upright);
  // The rectangle that fills the media box fills the page.
  ASSERT_EQ(page->items().size(), 3u);
  const auto* rect = std::get_if<LTRect>(&page->items()[2].value);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->bbox(), (Rect{0, 0, 300, 200}));
}

TEST(EndToEnd, NestedFormsWithAnOffsetBBox) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // The inner form comes first because the outer one's resources name its object number.
  const auto fm2 = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Matrix [2 0 0 2 5 5] " +
                                    font_resources(b, font),
                                "BT /F1 10 Tf 1 1 Td (b) Tj ET");
  const auto fm1 = b.add_stream("/Type /XObject /Subtype /Form /BBox [50 50 150 150] /Matrix [1 0 0 1 10 20] " +
                                    font_resources(b, font, "/XObject << /Fm2 " + b.ref(fm2) + " >> "),
                                "BT /F1 10 Tf 60 60 Td (a) Tj ET /Fm2 Do");
  // The translation by 100 is inside q and Q, so the last glyph also shows that it was undone.
  const auto content = b.add_stream("", "q 1 0 0 1 100 0 cm /Fm1 Do Q BT /F1 10 Tf 0 0 Td (c) Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font, "/XObject << /Fm1 " + b.ref(fm1) + " >> "));
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->items().size(), 2u);
  const LTFigure* outer = page->items()[0].figure();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->name, "Fm1");
  // The BBox's last two numbers act as width and height.
  EXPECT_EQ(outer->bbox(), (Rect{160, 70, 310, 220}));
  EXPECT_EQ(outer->matrix, (Matrix{1, 0, 0, 1, 110, 20}));
  ASSERT_EQ(outer->items().size(), 2u);
  const auto* a = std::get_if<LTChar>(&outer->items()[0].value);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->get_text(), "a");
  EXPECT_EQ(a->matrix, (Matrix{1, 0, 0, 1, 170, 80}));
  const LTFigure* inner = outer->items()[1].figure();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->name, "Fm2");
  // The inner matrix is applied first, then the outer: its offset (5, 5) moved by (110, 20) gives
  // (115, 25), and the scale of 2 stays. The text position (1, 1) is doubled before that offset,
  // which gives the (117, 27) checked below.
  EXPECT_EQ(inner->matrix, (Matrix{2, 0, 0, 2, 115, 25}));
  EXPECT_EQ(inner->bbox(), (Rect{115, 25, 155, 65}));
  ASSERT_EQ(inner->items().size(), 1u);
  const auto* bch = std::get_if<LTChar>(&inner->items()[0].value);
  ASSERT_NE(bch, nullptr);
  EXPECT_EQ(bch->matrix, (Matrix{2, 0, 0, 2, 117, 27}));
  // After the form, the page's own state is back.
  const auto* c = std::get_if<LTChar>(&page->items()[1].value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->matrix, (Matrix{1, 0, 0, 1, 0, 0}));
}

TEST(EndToEnd, TextAfterInvisibleTextLandsWhereThePdfPutsIt) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // Modes 3 and 7 paint nothing, while 0 and 2 do. The hidden strings must still move the text
  // position, or the visible ones would land too far left. A number in a TJ array is subtracted,
  // so -1000 moves 10 units forward at this size.
  const auto content = b.add_stream(
      "", "BT /F1 10 Tf 72 700 Td 3 Tr (Hidden) Tj 0 Tr (Shown) Tj 7 Tr [(Gone) -1000 (x)] TJ 2 Tr (!) Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  const auto chars = chars_of(page->container);
  EXPECT_EQ(text_of(chars), "Shown!");
  ASSERT_EQ(chars.size(), 6u);
  // Six hidden glyphs of 5 units each come first.
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[0], 72 + 30);
  // Four more hidden glyphs, a 10-unit move and one hidden glyph.
  EXPECT_DOUBLE_EQ(chars[5]->bbox()[0], 72 + 30 + 25 + 20 + 10 + 5);
}

TEST(EndToEnd, SuperscriptsAreRaisedByTheTextRise) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  const auto content = b.add_stream("", "BT /F1 10 Tf 72 700 Td (x) Tj 5 Ts (2) Tj 0 Ts (y) Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  const auto chars = chars_of(page->container);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(text_of(chars), "x2y");
  // The baseline at 700 less the descent of 2; the raised glyph is 5 higher. The x positions go on
  // in steps of 5, as the rise has no part in the advance.
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[1], 698);
  EXPECT_DOUBLE_EQ(chars[1]->bbox()[1], 703);
  EXPECT_DOUBLE_EQ(chars[2]->bbox()[1], 698);
  EXPECT_DOUBLE_EQ(chars[1]->bbox()[0], 77);
  EXPECT_DOUBLE_EQ(chars[2]->bbox()[0], 82);
}

TEST(EndToEnd, PageIdsCountFromOneAndOnlyTheAggregatorFollowsMarkedContent) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // Each page's MCID equals its index, so reading the last of five pages tells the page number 5
  // from the content id 4, and one page's content from another's.
  for (int i = 0; i < 5; ++i) {
    const auto content = b.add_stream(
        "", "/P << /MCID " + std::to_string(i) + " >> BDC BT /F1 10 Tf 72 700 Td (T) Tj ET EMC 0 0 m 10 10 l S");
    b.add_page("[0 0 612 792]", content, font_resources(b, font));
  }
  const Doc d = open(b.build());
  const auto page = aggregate(d, 4);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->pageid, 5);
  const auto chars = chars_of(page->container);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0]->mcid, 4);
  ASSERT_TRUE(chars[0]->tag.has_value());
  EXPECT_EQ(*chars[0]->tag, "P");

  auto pdf_page = d.doc->get_page_cached(4);
  ASSERT_TRUE(pdf_page.has_value());
  // This arena has to stay alive for the checks, because the collector's items hold their text as
  // a key that the arena resolves.
  PageArena arena;
  PDFTableCollector col(std::nullopt, 5, arena);
  PDFResourceManager rsrcmgr(true);
  PDFPageInterpreter<PDFTableCollector> interp(rsrcmgr, col);
  ASSERT_TRUE(interp.process_page(**pdf_page, d.doc.get()).has_value());
  auto raw = col.take_result();
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->pageid, 5);
  ASSERT_EQ(raw->items.size(), 2u);
  const auto& ch = std::get<ArenaChar>(raw->items[0].value);
  // The same glyph carried an id and a tag through the aggregator; here both stay unset although
  // the content stream is identical.
  EXPECT_FALSE(ch.mcid.has_value());
  EXPECT_FALSE(ch.tag.has_value());
  EXPECT_EQ(arena.resolve(ch.text), "T");
  EXPECT_EQ(raw->items[1].kind(), ArenaItemKind::kLine);
}

TEST(EndToEnd, ImagesTakeTheBoxOfTheirFigure) {
  PdfBuilder b;
  // Two 8-bit gray samples. The data string is given its length explicitly, since its first byte
  // is zero and would otherwise end it at once.
  const auto img = b.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                "/ColorSpace /DeviceGray",
                                std::string("\x00\xff", 2));
  // An image fills the unit square, so the matrix alone sets its box: 50 wide and 20 high from
  // (100, 200). The inline image follows Q and is drawn without that matrix.
  const auto content = b.add_stream("", "q 50 0 0 20 100 200 cm /Im1 Do Q BI /W 1 /H 1 /BPC 1 /CS /G ID \x80 EI");
  b.add_page("[0 0 612 792]", content, "/Resources << /XObject << /Im1 " + b.ref(img) + " >> >>");
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->items().size(), 2u);
  const LTFigure* fig = page->items()[0].figure();
  ASSERT_NE(fig, nullptr);
  EXPECT_EQ(fig->bbox(), (Rect{100, 200, 150, 220}));
  ASSERT_EQ(fig->items().size(), 1u);
  const auto* image = std::get_if<LTImage>(&fig->items()[0].value);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->name, "Im1");
  EXPECT_EQ(image->bbox(), (Rect{100, 200, 150, 220}));
  // The size in samples, which is independent of the 50 by 20 box on the page.
  EXPECT_EQ(image->srcsize, (ImageSrcSize{2, 1}));
  EXPECT_EQ(image->bits, 8);
  EXPECT_EQ(image->colorspace, (std::vector<std::string>{"DeviceGray"}));
  const LTFigure* inline_fig = page->items()[1].figure();
  ASSERT_NE(inline_fig, nullptr);
  const auto* inline_image = std::get_if<LTImage>(&inline_fig->items()[0].value);
  ASSERT_NE(inline_image, nullptr);
  EXPECT_EQ(inline_image->srcsize, (ImageSrcSize{1, 1}));
  EXPECT_EQ(inline_image->bits, 1);
  // The abbreviated name from the inline image is reported as written, not expanded to DeviceGray.
  EXPECT_EQ(inline_image->colorspace, (std::vector<std::string>{"G"}));
}

TEST(EndToEnd, DegenerateCtmNeverFails) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // The zero matrix has no inverse and puts every point at one place. No q and Q surround it, so
  // the later cm operators, glyph and rectangle build on it too.
  const auto content =
      b.add_stream("", "0 0 0 0 0 0 cm BT /F1 10 Tf (ab) Tj ET 0 0 10 10 re f 1e308 0 0 1e308 0 0 cm 1e308 0 0 1e308 "
                       "0 0 cm BT /F1 10 Tf (c) Tj ET 0 0 10 10 re S");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  // Glyphs without any extent must still be kept: two from the first string and one from the
  // second.
  EXPECT_EQ(chars_of(page->container).size(), 3u);
}

TEST(EndToEnd, VerticalFontGlyphsRunDownThePage) {
  PdfBuilder b;
  const auto font = add_vertical_font(b);
  // Three two-byte codes, CIDs 1 to 3.
  const auto content = b.add_stream("", "BT /F1 12 Tf 300 700 Td <000100020003> Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const auto page = aggregate(open(b.build()), 0);
  ASSERT_TRUE(page.has_value());
  const auto chars = chars_of(page->container);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(text_of(chars), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  // Default vertical metrics: advance -1000, position vector (500, 880).
  EXPECT_DOUBLE_EQ(chars[0]->adv, -12);
  // Half of the 12-unit width lies to either side of x = 300.
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[0], 294);
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[2], 306);
  // The box reaches from 880 below the glyph origin to 120 above it, in thousandths; at 12 points
  // the upper part is 1.44. Each following glyph starts 12 units lower, at 688 and 676.
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[1], 700 + 1.44 - 12);
  EXPECT_DOUBLE_EQ(chars[0]->bbox()[3], 700 + 1.44);
  EXPECT_DOUBLE_EQ(chars[1]->bbox()[3], 688 + 1.44);
  EXPECT_DOUBLE_EQ(chars[2]->bbox()[3], 676 + 1.44);
  // For vertical text the size is the box's width.
  EXPECT_DOUBLE_EQ(chars[0]->size, 12);
}

TEST(EndToEndAnalysed, TwoColumnsReadTheWholeLeftColumnFirst) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // Rows are painted left, right, left, right, ...
  std::string content = "BT /F1 10 Tf ";
  for (int row = 0; row < 6; ++row) {
    const int y = 700 - 14 * row;
    // Tm sets the position outright, so a row's place does not depend on the strings before it.
    // Eleven glyphs of 5 units end the left text at 127, far from the right column at 320.
    content += "1 0 0 1 72 " + std::to_string(y) + " Tm (Left line " + std::to_string(row) + ") Tj ";
    content += "1 0 0 1 320 " + std::to_string(y) + " Tm (Right line " + std::to_string(row) + ") Tj ";
  }
  content += "ET";
  b.add_page("[0 0 612 792]", b.add_stream("", content), font_resources(b, font));
  const Doc d = open(b.build());
  // The same document is analysed under both settings, since the order of the boxes is found in a
  // different way with and without the hierarchy.
  for (const auto& [name, flow] : {std::pair<const char*, std::optional<double>>{"boxes_flow 0.5", 0.5},
                                   {"no boxes_flow", std::nullopt}}) {
    SCOPED_TRACE(name);
    auto params = LAParams::create(LAParamsArgs{.boxes_flow = flow});
    ASSERT_TRUE(params.has_value());
    const auto page = aggregate(d, 0, *params);
    ASSERT_TRUE(page.has_value());
    const auto texts = box_texts(*page);
    ASSERT_EQ(texts.size(), 2u);
    std::string left, right;
    for (int row = 0; row < 6; ++row) {
      left += "Left line " + std::to_string(row) + "\n";
      right += "Right line " + std::to_string(row) + "\n";
    }
    EXPECT_EQ(texts[0], left);
    EXPECT_EQ(texts[1], right);
    // The group hierarchy exists only when boxes_flow has a value.
    EXPECT_EQ(page->groups().has_value(), flow.has_value());
  }
}

TEST(EndToEndAnalysed, SuperscriptsStayInTheirLine) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // A rise of 3 puts the raised glyph's box at 701 to 711 beside neighbours at 698 to 708, so they
  // still share 7 of their 10 units of height.
  const auto content = b.add_stream("", "BT /F1 10 Tf 72 700 Td (E = mc) Tj 3 Ts (2) Tj 0 Ts ( holds) Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const auto page = aggregate(open(b.build()), 0, LAParams{});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(box_texts(*page), (std::vector<std::string>{"E = mc2 holds\n"}));
}

TEST(EndToEndAnalysed, VerticalTextWithDetectVertical) {
  PdfBuilder b;
  const auto font = add_vertical_font(b);
  // Two columns of three ideographs, the right one painted first.
  const auto content =
      b.add_stream("", "BT /F1 12 Tf 300 700 Td <000100020003> Tj ET BT /F1 12 Tf 200 700 Td <000400050006> Tj ET");
  b.add_page("[0 0 612 792]", content, font_resources(b, font));
  const Doc d = open(b.build());
  // The UTF-8 text of CIDs 1 to 3, then 4 to 6, each with the newline that analysis adds at the
  // end of a line.
  const std::string right = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n";
  const std::string left = "\xE6\x96\x87\xE5\xAD\x97\xE5\x88\x97\n";

  // Without boxes_flow, vertical boxes read from right to left.
  auto params = LAParams::create(LAParamsArgs{.boxes_flow = std::nullopt, .detect_vertical = true});
  ASSERT_TRUE(params.has_value());
  const auto page = aggregate(d, 0, *params);
  ASSERT_TRUE(page.has_value());
  std::vector<bool> vertical;
  EXPECT_EQ(box_texts(*page, &vertical), (std::vector<std::string>{right, left}));
  EXPECT_EQ(vertical, (std::vector<bool>{true, true}));

  // With the hierarchy, both columns are still vertical boxes of their own.
  auto flowing = LAParams::create(LAParamsArgs{.detect_vertical = true});
  ASSERT_TRUE(flowing.has_value());
  const auto grouped = aggregate(d, 0, *flowing);
  ASSERT_TRUE(grouped.has_value());
  vertical.clear();
  auto texts = box_texts(*grouped, &vertical);
  // Both lists are sorted because this part checks which boxes exist, not the order the hierarchy
  // gives them.
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected{right, left};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(vertical, (std::vector<bool>{true, true}));

  // Without detect_vertical the glyphs make no vertical boxes.
  const auto horizontal = aggregate(d, 0, LAParams{});
  ASSERT_TRUE(horizontal.has_value());
  vertical.clear();
  // Called for the flags alone; how the glyphs are grouped without vertical detection is left
  // open.
  box_texts(*horizontal, &vertical);
  for (bool v : vertical) EXPECT_FALSE(v);
}

TEST(EndToEndAnalysed, RotatedPageWithAnOffsetMediaBoxReadsInOrder) {
  PdfBuilder b;
  const auto font = add_test_font(b);
  // On a page rotated by 90 degrees, text drawn rotated back by -90 degrees
  // is upright on the displayed page; a larger user-space x is lower there.
  const auto content = b.add_stream(
      "", "BT /F1 10 Tf 0 1 -1 0 236 120 Tm (First line) Tj 0 1 -1 0 250 120 Tm (Second line) Tj ET");
  // With (x, y) going to (y - 100, 300 - x), the lines start at (20, 64) and (20, 50). They are 14
  // units apart, close enough to form one box, with the first line on top.
  b.add_page("[100 100 300 400]", content, font_resources(b, font) + " /Rotate 90");
  const auto page = aggregate(open(b.build()), 0, LAParams{});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->bbox(), (Rect{0, 0, 300, 200}));
  EXPECT_EQ(box_texts(*page), (std::vector<std::string>{"First line\nSecond line\n"}));
}

}  // namespace
}  // namespace quarnel
