// The HTML converter on hand-built pages: byte-exact output.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "converter_fixtures.hpp"
#include "quarnel/device/html_converter.hpp"

namespace quarnel {
namespace {

using testing::make_box;
using testing::make_char;
using testing::make_line;
using testing::RecordingSink;

constexpr std::size_t kHeaderPieces = 3;

std::string frame(std::string_view color, int left, int top, int width, int height) {
  return "<span style=\"position:absolute; border: " + std::string(color) + " 1px solid; left:" +
         std::to_string(left) + "px; top:" + std::to_string(top) + "px; width:" + std::to_string(width) +
         "px; height:" + std::to_string(height) + "px;\"></span>\n";
}

std::string label(int top, int pageid) {
  return "<div style=\"position:absolute; top:" + std::to_string(top) + "px;\"><a name=\"" + std::to_string(pageid) +
         "\">Page " + std::to_string(pageid) + "</a></div>\n";
}

const std::string kPageFrame = frame("gray", 0, 50, 612, 792);
const std::string kPageLabel = label(50, 1);

LTPage letter_page() { return LTPage(1, Rect{0, 0, 612, 792}, 0); }

LTCurve curve(double x0, double y0, double x1, double y1) {
  return LTCurve(LTCurveArgs{.pts = {Point{x0, y0}, Point{x1, y1}}, .paint = {.linewidth = 1.0, .stroke = true}});
}

// Page output (everything after the header) of one page.
std::string render(const LTPage& page, const std::function<void(HTMLConverter&)>& setup = {}, int debug = 0) {
  RecordingSink sink;
  HTMLConverter conv = HTMLConverter::with_debug(sink, "utf-8", 1, std::nullopt, debug);
  if (setup) setup(conv);
  conv.receive_layout(page);
  return sink.text_after(kHeaderPieces);
}

TEST(HTMLConverter, HeaderNamesTheCodecOnlyWhenGiven) {
  struct Case {
    const char* codec;
    const char* meta;
  };
  const Case cases[] = {
      {"", "<meta http-equiv=\"Content-Type\" content=\"text/html\">\n"},
      {"utf-8", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"},
      {"latin-1", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin-1\">\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    RecordingSink sink;
    HTMLConverter conv(sink, c.codec, 1, std::nullopt);
    EXPECT_EQ(sink.pieces, (std::vector<std::string>{"<html><head>\n", c.meta, "</head><body>\n"}));
    // The codec names a charset; the bytes stay UTF-8.
    LTPage page = letter_page();
    page.add(LTAnno("\xC3\xA9"));
    conv.receive_layout(page);
    EXPECT_EQ(sink.pieces.back(), "\xC3\xA9");
  }
}

TEST(HTMLConverter, NormalModeWithDefaultColours) {
  LTPage page = letter_page();
  page.add(make_box("a<", 0, 700));
  page.add(curve(10, 10, 20, 30));
  page.add(LTLine(LTLineArgs{.p0 = {0, 0}, .p1 = {5, 5}, .paint = {.linewidth = 1, .stroke = true}}));
  page.add(LTRect(LTRectArgs{.bbox = Rect{0, 0, 5, 5}, .paint = {.linewidth = 1, .stroke = true}}));
  // No "textbox" frame or label colour by default; the box text is escaped.
  EXPECT_EQ(render(page), kPageFrame + kPageLabel +
                              "<div style=\"position:absolute; border: textbox 1px solid; writing-mode:lr-tb; "
                              "left:0px; top:132px; width:20px; height:10px;\">a&lt;\n</div>" +
                              frame("black", 10, 812, 10, 20));
}

TEST(HTMLConverter, DebugColoursFrameBoxesLinesAndGroups) {
  LTPage page = letter_page();
  LTTextBoxHorizontal box = make_box("ab", 0, 700);
  page.add(box);
  page.add(TextLineType(make_line("c", 600)));
  page.container.groups = LayoutVector<LTTextGroup>{LTTextGroup({TextGroupElement(box)}, false)};
  const std::string box_div =
      "<div style=\"position:absolute; border: textbox 1px solid; writing-mode:lr-tb; left:0px; top:132px; "
      "width:20px; height:10px;\">ab\n</div>";
  const std::string box_label =
      "<span style=\"position:absolute; color:blue; left:0px; top:132px; font-size:20px;\">1</span>\n";
  // The lines inside the box get no magenta frame; the line on the page does.
  EXPECT_EQ(render(page, {}, 1), kPageFrame + kPageLabel + frame("cyan", 0, 132, 20, 10) + box_label + box_div +
                                     frame("magenta", 0, 232, 10, 10) + frame("red", 0, 132, 20, 10));
  // Exact mode shows the frames and numbers and none of the text.
  EXPECT_EQ(render(page, [](HTMLConverter& c) { c.set_layoutmode("exact"); }, 1),
            kPageFrame + kPageLabel + frame("cyan", 0, 132, 20, 10) + box_label + frame("magenta", 0, 232, 10, 10) +
                frame("red", 0, 132, 20, 10));
}

TEST(HTMLConverter, CharacterSpans) {
  struct Case {
    const char* name;
    std::string_view font;
    double size;
    const char* layoutmode;
    std::string expected;
  };
  const Case cases[] = {
      {"subset prefix cut", "ABCDEF+Times-Bold", 10.0, "normal",
       "<span style=\"font-family: Times-Bold; font-size:10px\">x</span>"},
      {"plain name kept", "Times", 10.9, "normal", "<span style=\"font-family: Times; font-size:10px\">x</span>"},
      {"trailing plus leaves nothing", "Times+", 12.0, "normal",
       "<span style=\"font-family: ; font-size:12px\">x</span>"},
      {"hostile name escaped", "AB+Ev\"il<b>'", 12.0, "normal",
       "<span style=\"font-family: Ev&quot;il&lt;b&gt;&#x27;; font-size:12px\">x</span>"},
      {"NUL removed", std::string_view("Ti\0mes", 6), 12.0, "normal",
       "<span style=\"font-family: Times; font-size:12px\">x</span>"},
      {"exact mode places the text", "Times", 10.0, "exact",
       "<span style=\"position:absolute; color:black; left:5px; top:132px; font-size:10px;\">x</span>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTPage page = letter_page();
    page.add(make_char("x", Rect{5, 700, 15, 710}, c.font, c.size));
    const std::string mode = c.layoutmode;
    EXPECT_EQ(render(page, [&](HTMLConverter& conv) { conv.set_layoutmode(mode); }),
              kPageFrame + kPageLabel + c.expected);
  }
}

TEST(HTMLConverter, PixelsFollowScaleOffsetAndSaturation) {
  LTPage page = letter_page();
  page.add(curve(10, 10, 20, 900));  // above the top of the strip
  page.add(LTImage(LTImageArgs{.name = "I\"m", .bbox = Rect{5, 10, 15, 30}}));
  EXPECT_EQ(render(page), kPageFrame + kPageLabel + frame("black", 10, -58, 10, 890) +
                              "<img src=\"I&quot;m\" border=\"1\" style=\"position:absolute; left:5px; top:812px;\" "
                              "width=\"10\" height=\"20\" />\n");
  // Scale 2 doubles every pixel number, the offset included.
  LTPage small(1, Rect{0, 0, 100, 100}, 0);
  small.add(curve(1, 1, 2.9, 2));
  EXPECT_EQ(render(small, [](HTMLConverter& c) { c.set_scale(2.0); }),
            frame("gray", 0, 100, 200, 200) + label(100, 1) + frame("black", 2, 296, 3, 2));
  // A curve without points keeps the start box: its numbers saturate.
  LTPage empty = letter_page();
  empty.add(LTCurve(LTCurveArgs{.paint = {.linewidth = 1.0}}));
  EXPECT_EQ(render(empty), kPageFrame + kPageLabel +
                               frame("black", INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN));
}

TEST(HTMLConverter, PagesStackDownTheStripAndTheFooterLinksThem) {
  RecordingSink sink;
  HTMLConverter conv(sink, "utf-8", 1, std::nullopt);
  conv.receive_layout(LTPage(1, Rect{0, 0, 612, 800}, 0));
  conv.receive_layout(LTPage(2, Rect{0, 0, 612, 600}, 0));
  conv.receive_layout(LTPage(3, Rect{0, 0, 612, 600}, 0));
  conv.close();
  EXPECT_EQ(sink.text_after(kHeaderPieces),
            frame("gray", 0, 50, 612, 800) + label(50, 1) + frame("gray", 0, 900, 612, 600) + label(900, 2) +
                frame("gray", 0, 1550, 612, 600) + label(1550, 3) +
                "<div style=\"position:absolute; top:0px;\">Page: <a href=\"#1\">1</a>, <a href=\"#2\">2</a>, "
                "<a href=\"#3\">3</a></div>\n</body></html>\n");
  EXPECT_EQ(conv.pageno(), 4);
}

TEST(HTMLConverter, FooterEdges) {
  struct Case {
    const char* name;
    std::int32_t pageno;
    std::string links;
  };
  const Case cases[] = {
      {"no page", 1, ""},
      {"started below one", -5, ""},
      {"started at two", 2, "<a href=\"#1\">1</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HTMLConverter conv(sink, "utf-8", c.pageno, std::nullopt);
    conv.close();
    EXPECT_EQ(sink.text_after(kHeaderPieces),
              "<div style=\"position:absolute; top:0px;\">Page: " + c.links + "</div>\n</body></html>\n");
  }
  // The counter wraps instead of overflowing; a huge start is bounded.
  RecordingSink sink;
  HTMLConverter conv(sink, "utf-8", 2147483647, std::nullopt);
  conv.close();
  EXPECT_LT(sink.text().size(), std::size_t{64} << 20);
  conv.receive_layout(letter_page());
  EXPECT_EQ(conv.pageno(), -2147483647 - 1);
}

TEST(HTMLConverter, ColourTablesDecideWhatIsDrawn) {
  LTPage page = letter_page();
  page.add(curve(10, 10, 20, 30));
  EXPECT_EQ(render(page, [](HTMLConverter& c) { c.set_rect_colors({}); }), kPageLabel);
  EXPECT_EQ(render(page, [](HTMLConverter& c) { c.set_rect_colors({{"curve", "green"}}); }),
            kPageLabel + frame("green", 10, 812, 10, 20));
  // The margin set later does not move the first page.
  EXPECT_EQ(render(page, [](HTMLConverter& c) { c.set_pagemargin(500); c.set_showpageno(false); }),
            kPageFrame + frame("black", 10, 812, 10, 20));
}

TEST(HTMLConverter, FiguresNestAsDivs) {
  LTPage page = letter_page();
  LTFigure outer("Fm1", Rect{0, 0, 100, 100}, kMatrixIdentity);
  LTFigure inner("Fm2", Rect{10, 10, 20, 20}, kMatrixIdentity);
  inner.add(LTAnno("&"));
  outer.add(std::move(inner));
  page.add(std::move(outer));
  page.add(LTPage(9, Rect{0, 0, 1, 1}, 0));  // a nested page writes nothing
  EXPECT_EQ(render(page), kPageFrame + kPageLabel +
                              "<div style=\"position:absolute; border: figure 1px solid; writing-mode:lr-tb; "
                              "left:0px; top:742px; width:100px; height:100px;\">"
                              "<div style=\"position:absolute; border: figure 1px solid; writing-mode:lr-tb; "
                              "left:10px; top:812px; width:20px; height:20px;\">&amp;</div></div>");
}

TEST(HTMLConverter, DeepFiguresAndGroupsUseNoNativeStack) {
  constexpr int kDepth = 100000;
  auto outer = std::make_unique<LTFigure>("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
  LTFigure* cur = outer.get();
  for (int i = 0; i < kDepth; ++i) {
    auto inner = std::make_unique<LTFigure>("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
    LTFigure* next = inner.get();
    cur->add(LTItem(std::move(inner)));
    cur = next;
  }
  LTTextGroup group({make_box("a", 0)}, false);
  for (int i = 0; i < kDepth; ++i) {
    LayoutVector<TextGroupElement> elements;
    elements.emplace_back(std::move(group));
    group = LTTextGroup(std::move(elements), false);
  }
  LTPage page = letter_page();
  page.add(LTItem(std::move(outer)));
  page.container.groups = LayoutVector<LTTextGroup>{};
  page.container.groups->push_back(std::move(group));
  const std::string out = render(page, {}, 1);
  std::size_t closes = 0;
  for (std::size_t at = out.find("</div>"); at != std::string::npos; at = out.find("</div>", at + 1)) ++closes;
  EXPECT_EQ(closes, std::size_t{kDepth} + 1 + 1);  // the figures, the label, none for groups
}

}  // namespace
}  // namespace quarnel
