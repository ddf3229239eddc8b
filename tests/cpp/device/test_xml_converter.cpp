// The XML converter on hand-built pages: byte-exact output, right-to-left
// lines in visual order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_fixtures.hpp"
#include "quarnel/device/xml_converter.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel {
namespace {

using testing::make_box;
using testing::make_char;
using testing::make_line;
using testing::RecordingSink;

constexpr std::size_t kHeaderPieces = 2;
const std::string kPageOpen = "<page id=\"1\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\">\n";

LTPage letter_page() { return LTPage(1, Rect{0, 0, 612, 792}, 0); }

std::string render(const LTPage& page, bool stripcontrol = false) {
  RecordingSink sink;
  XMLConverter conv = XMLConverter::with_options(sink, "utf-8", 1, std::nullopt, stripcontrol);
  conv.receive_layout(page);
  return sink.text_after(kHeaderPieces);
}

std::string text_el(std::string_view text, double x0, double y0 = 0, std::string_view font = "F1") {
  return "<text font=\"" + std::string(font) + "\" bbox=\"" + bbox2str(Rect{x0, y0, x0 + 10, y0 + 10}) +
         "\" size=\"10.000\">" + std::string(text) + "</text>\n";
}

// A line of the given one-character texts, each 10 wide, then a newline.
LTTextLineHorizontal line_of(const std::vector<std::string>& texts) {
  LTTextLineHorizontal line(0.1);
  double x = 0;
  for (const auto& t : texts) {
    line.add_element(make_char(t, Rect{x, 0, x + 10, 10}));
    x += 10;
  }
  line.add_element(LTAnno("\n"));
  line.set_bbox(Rect{0, 0, x, 10});
  return line;
}

TEST(XMLConverter, Declaration) {
  struct Case {
    const char* codec;
    const char* declaration;
  };
  const Case cases[] = {
      {"", "<?xml version=\"1.0\" ?>\n"},
      {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    RecordingSink sink;
    XMLConverter conv(sink, c.codec, 7, std::nullopt);
    conv.close();
    EXPECT_EQ(sink.pieces, (std::vector<std::string>{c.declaration, "<pages>\n", "</pages>\n"}));
  }
}

TEST(XMLConverter, EveryKindOfItem) {
  LTPage page(3, Rect{0, 0, 612, 792}, 90.7);
  page.add(make_box("ab", 4, 700));
  page.add(LTCurve(LTCurveArgs{.pts = {Point{10, 10}, Point{20, 30}}, .paint = {.linewidth = 0.5}}));
  page.add(LTLine(LTLineArgs{.p0 = {5, 5}, .p1 = {0, 0}, .paint = {.linewidth = 1.9}}));
  page.add(LTRect(LTRectArgs{.bbox = Rect{1, 2, 3, 4}, .paint = {.linewidth = 2}}));
  page.add(LTImage(LTImageArgs{.name = "Im1", .bbox = Rect{0, 0, 10.5, 20.9}}));
  // Names from the file are escaped and lose what XML cannot hold (U+0000).
  LTFigure fig(std::string_view("F\"<x>\0", 6), Rect{0, 0, 10, 10}, kMatrixIdentity);
  fig.add(make_char("&", Rect{1, 1, 2, 2}, std::string_view("A<\0B\x01", 5), 9.5));
  page.add(std::move(fig));
  page.add(LTAnno(" "));
  page.add(LTPage(9, Rect{0, 0, 1, 1}, 0));  // a nested page writes nothing
  EXPECT_EQ(render(page),
            "<page id=\"3\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"90\">\n"
            "<textbox id=\"4\" bbox=\"0.000,700.000,20.000,710.000\">\n"
            "<textline bbox=\"0.000,700.000,20.000,710.000\">\n" +
                text_el("a", 0, 700) + text_el("b", 10, 700) +
                "<text>\n</text>\n"
                "</textline>\n"
                "</textbox>\n"
                "<curve linewidth=\"0\" bbox=\"10.000,10.000,20.000,30.000\" pts=\"10.000,10.000,20.000,30.000\"/>\n"
                "<line linewidth=\"1\" bbox=\"0.000,0.000,5.000,5.000\" />\n"
                "<rect linewidth=\"2\" bbox=\"1.000,2.000,3.000,4.000\" />\n"
                "<image width=\"10\" height=\"20\" />\n"
                "<figure name=\"F&quot;&lt;x&gt;\" bbox=\"0.000,0.000,10.000,10.000\">\n"
                "<text font=\"A&lt;B\" bbox=\"1.000,1.000,2.000,2.000\" size=\"9.500\">&amp;</text>\n"
                "</figure>\n"
                "<text> </text>\n"
                "</page>\n");
}

TEST(XMLConverter, TextGroupsOnlyWhenTheAnalysisMadeThem) {
  LTPage page = letter_page();
  EXPECT_EQ(render(page), kPageOpen + "</page>\n");
  page.container.groups = LayoutVector<LTTextGroup>{};
  EXPECT_EQ(render(page), kPageOpen + "<layout>\n</layout>\n</page>\n");
  LTTextBoxHorizontal b0 = make_box("a", 0, 100);
  LTTextBoxHorizontal b1 = make_box("b", 1, 200);
  page.container.groups->push_back(
      LTTextGroup({TextGroupElement(b0), LTTextGroup({TextGroupElement(b1)}, false)}, false));
  EXPECT_EQ(render(page), kPageOpen +
                              "<layout>\n"
                              "<textgroup bbox=\"0.000,100.000,10.000,210.000\">\n"
                              "<textbox id=\"0\" bbox=\"0.000,100.000,10.000,110.000\" />\n"
                              "<textgroup bbox=\"0.000,200.000,10.000,210.000\">\n"
                              "<textbox id=\"1\" bbox=\"0.000,200.000,10.000,210.000\" />\n"
                              "</textgroup>\n"
                              "</textgroup>\n"
                              "</layout>\n"
                              "</page>\n");
}

TEST(XMLConverter, VerticalBoxesCarryAWritingMode) {
  LTTextLineVertical line(0.1);
  line.add_element(make_char("v", Rect{0, 0, 10, 10}));
  line.set_bbox(Rect{0, 0, 10, 10});
  LTTextBoxVertical box;
  box.add(line);
  box.index = 2;
  LTPage page = letter_page();
  page.add(box);
  EXPECT_EQ(render(page), kPageOpen +
                              "<textbox id=\"2\" bbox=\"0.000,0.000,10.000,10.000\" wmode=\"vertical\">\n"
                              "<textline bbox=\"0.000,0.000,10.000,10.000\">\n" +
                              text_el("v", 0) + "</textline>\n</textbox>\n</page>\n");
}

TEST(XMLConverter, RightToLeftLinesAreWrittenInVisualOrder) {
  // Hebrew alef, bet, gimel, dalet.
  const std::string A = "\xD7\x90", B = "\xD7\x91", G = "\xD7\x92", D = "\xD7\x93";
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<int> order;  // element positions (x0 / 10) in output order
  };
  const Case cases[] = {
      {"hebrew reversed", {A, B, G}, {2, 1, 0}},
      {"latin unchanged", {"a", "b", "c"}, {0, 1, 2}},
      {"equal letters go left to right", {A, A, B}, {2, 0, 1}},
      {"mixed line", {"a", " ", A, B}, {0, 1, 3, 2}},
      {"ligature, exact reverse", {A, B + G, D}, {2, 1, 0}},
      {"ligature, not a reverse", {"a", " ", A, B + G}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTPage page = letter_page();
    LTTextLineHorizontal line = line_of(c.texts);
    page.add(TextLineType(line));
    std::string expected = kPageOpen + "<textline bbox=\"" + bbox2str(line.bbox()) + "\">\n";
    for (int i : c.order) expected += text_el(c.texts[static_cast<std::size_t>(i)], 10.0 * i);
    expected += "<text>\n</text>\n</textline>\n</page>\n";
    EXPECT_EQ(render(page), expected);
  }
}

TEST(XMLConverter, TextCleaning) {
  struct Case {
    const char* name;
    std::string text;
    bool stripcontrol;
    std::string written;
  };
  const Case cases[] = {
      {"control kept without stripcontrol", "\x01", false, "\x01"},
      {"control removed with stripcontrol", "\x01", true, ""},
      {"tab stays", "\t", true, "\t"},
      {"markup escaped", "<'&\">", false, "&lt;&#x27;&amp;&quot;&gt;"},
      {"presentation form folded", "\xEF\xBB\xBB", false, "\xD9\x84\xD8\xA7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTPage page = letter_page();
    page.add(make_char(c.text, Rect{0, 0, 10, 10}));
    EXPECT_EQ(render(page, c.stripcontrol), kPageOpen + text_el(c.written, 0) + "</page>\n");
  }
}

TEST(XMLConverter, OneWritePerTagAndText) {
  RecordingSink sink;
  XMLConverter conv(sink, "", 1, std::nullopt);
  LTPage page = letter_page();
  page.add(make_char("x", Rect{0, 0, 10, 10}));
  conv.receive_layout(page);
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"<?xml version=\"1.0\" ?>\n", "<pages>\n", kPageOpen,
                                                   "<text font=\"F1\" bbox=\"0.000,0.000,10.000,10.000\" "
                                                   "size=\"10.000\">",
                                                   "x", "</text>\n", "</page>\n"}));
}

}  // namespace
}  // namespace quarnel
