// The hOCR converter on hand-built pages: words built from characters,
// byte-exact output.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_fixtures.hpp"
#include "quarnel/device/hocr_converter.hpp"

namespace quarnel {
namespace {

using testing::make_box;
using testing::make_char;
using testing::make_line;
using testing::RecordingSink;

constexpr std::size_t kHeaderPieces = 8;
const std::string kPageOpen = "<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n";

LTPage letter_page() { return LTPage(1, Rect{0, 0, 612, 792}, 0); }

std::string word(std::string_view text, std::string_view bbox, std::string_view font = "F1",
                 std::string_view size = "10", std::string_view style = "") {
  return "<span style='font:\"" + std::string(font) + "\"; font-size:" + std::string(size) + "; " +
         std::string(style) + "' class='ocrx_word' title='" + std::string(bbox) + "; x_font " + std::string(font) +
         "; x_fsize " + std::string(size) + "'>" + std::string(text) + "</span>";
}

std::string render(const LTPage& page, bool stripcontrol = false) {
  RecordingSink sink;
  HOCRConverter conv = HOCRConverter::with_options(sink, "utf-8", 1, std::nullopt, stripcontrol);
  conv.receive_layout(page);
  return sink.text_after(kHeaderPieces);
}

TEST(HOCRConverter, HeaderAndFooter) {
  struct Case {
    const char* codec;
    const char* html;
  };
  const Case cases[] = {
      {"", "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n"},
      {"latin-1", "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en' charset='latin-1'>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    RecordingSink sink;
    HOCRConverter conv(sink, c.codec, 1, std::nullopt);
    conv.close();
    ASSERT_EQ(sink.pieces.size(), kHeaderPieces + 2);
    EXPECT_EQ(sink.pieces[0], c.html);
    EXPECT_EQ(sink.pieces[3], "<meta http-equiv='Content-Type' content='text/html;charset=utf-8' />\n");
    EXPECT_EQ(sink.text().substr(sink.pieces[0].size()),
              "<head>\n<title></title>\n"
              "<meta http-equiv='Content-Type' content='text/html;charset=utf-8' />\n"
              "<meta name='ocr-system' content='quarnel' />\n"
              "  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n"
              "</head>\n<body>\n"
              "<!-- comment in the following line to debug -->\n"
              "<!--script src='https://example.org/hocrjs/hocr.user.js'></script--></body></html>\n");
  }
}

TEST(HOCRConverter, BoxesLinesAndWords) {
  LTPage page = letter_page();
  LTTextLineHorizontal line(0.1);
  line.add_element(make_char("H", Rect{10.7, 700, 20, 710}));
  line.add_element(make_char("i", Rect{20, 700, 25, 700.2}, "F1", 10.0));
  line.add_element(LTAnno(" "));
  line.add_element(make_char("&", Rect{30, 700, 35, 710}));
  line.add_element(LTAnno("&\n"));
  line.set_bbox(Rect{10.7, 700, 35, 710});
  LTTextBoxHorizontal box;
  box.add(line);
  box.index = 3;
  page.add(box);
  // The box's top 700.2 would give 91.8, truncated to 91; here the line
  // reaches 710, so 82.
  EXPECT_EQ(render(page), kPageOpen +
                              "<div class='ocr_block' id='3' title='bbox 10 82 35 92'>\n"
                              "<span class='ocr_line' title='bbox 10 82 35 92'>" +
                              word("Hi", "bbox 10 82 25 92") + " " + word("&amp;", "bbox 30 82 35 92") +
                              "&\n</span>\n</div>\n</div>\n");
}

TEST(HOCRConverter, TruncationOfTheBlockBox) {
  LTPage page = letter_page();
  LTTextBoxHorizontal box;
  box.add(make_line("", 0, false));
  box.component = LTComponent{10.7, 600, 40, 700.2};
  box.index = 0;
  page.add(box);
  const std::string out = render(page);
  EXPECT_NE(out.find("<div class='ocr_block' id='0' title='bbox 10 91 40 192'>\n"), std::string::npos) << out;
}

TEST(HOCRConverter, WordBreaks) {
  struct Case {
    const char* name;
    double size2;
    double y2;
    const char* font2;
    int words;
  };
  const Case cases[] = {
      {"same font, size and baseline", 10.0, 0.0, "F1", 1},
      {"size change 0.0005 keeps the word", 10.0005, 0.0, "F1", 1},
      {"size change 0.002 starts a new one", 10.002, 0.0, "F1", 2},
      {"baseline shift 0.002 starts a new one", 10.0, 0.002, "F1", 2},
      {"NaN size keeps the word", std::numeric_limits<double>::quiet_NaN(), 0.0, "F1", 1},
      {"another font starts a new one", 10.0, 0.0, "F2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTPage page = letter_page();
    page.add(make_char("a", Rect{0, 0, 10, 10}));
    page.add(make_char("b", Rect{10, c.y2, 20, 10}, c.font2, c.size2));
    page.add(LTAnno("\n"));
    const std::string out = render(page);
    std::size_t spans = 0;
    for (std::size_t at = out.find("ocrx_word"); at != std::string::npos; at = out.find("ocrx_word", at + 1)) ++spans;
    EXPECT_EQ(spans, static_cast<std::size_t>(c.words)) << out;
  }
}

TEST(HOCRConverter, WordText) {
  struct Case {
    const char* name;
    std::vector<std::string> chars;
    std::string_view font;
    std::string expected;
  };
  const Case cases[] = {
      {"bold italic", {"x"}, "ABCDEF+Arial-BoldItalic",
       word("x", "bbox 0 782 10 792", "ABCDEF+Arial-BoldItalic", "10", "font-style: italic; font-weight: bold; ")},
      {"oblique is no style", {"x"}, "Arial-Oblique", word("x", "bbox 0 782 10 792", "Arial-Oblique")},
      {"trailing blank of a multi-letter text dropped", {"a", "b "}, "F1", word("ab", "bbox 0 782 20 792")},
      {"right-to-left word in visual order", {"\xD7\x90", "\xD7\x91"}, "F1",
       word("\xD7\x91\xD7\x90", "bbox 0 782 20 792")},
      {"hostile font name escaped", {"x"}, "'><b>", word("x", "bbox 0 782 10 792", "&#x27;&gt;&lt;b&gt;")},
      {"NUL dropped from the font name", {"x"}, std::string_view("A\0B", 3), word("x", "bbox 0 782 10 792", "AB")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LTPage page = letter_page();
    double x = 0;
    for (const auto& t : c.chars) {
      page.add(make_char(t, Rect{x, 0, x + 10, 10}, c.font));
      x += 10;
    }
    page.add(LTAnno("\n"));
    EXPECT_EQ(render(page), kPageOpen + c.expected + "\n</div>\n");
  }
}

TEST(HOCRConverter, BlankCharactersEndWordsAndAreWrittenRaw) {
  LTPage page = letter_page();
  page.add(make_char("a", Rect{0, 0, 10, 10}));
  page.add(make_char(" ", Rect{10, 0, 20, 10}));
  page.add(make_char("\x0C", Rect{20, 0, 30, 10}));
  page.add(make_char("b", Rect{30, 0, 40, 10}));
  // The blank ends "a" and is written raw. With no word pending, the form
  // feed starts one; "b" joins it, and the word is written trimmed but with
  // the form feed's box.
  EXPECT_EQ(render(page), kPageOpen + word("a", "bbox 0 782 10 792") + " " + word("b", "bbox 20 782 40 792") +
                              "</div>\n");
}

TEST(HOCRConverter, WordStillOpenAtThePageEndStaysOnItsPage) {
  RecordingSink sink;
  HOCRConverter conv(sink, "utf-8", 1, std::nullopt);
  LTPage first(1, Rect{0, 0, 612, 792}, 0);
  LTFigure fig("Fm1", Rect{0, 0, 100, 100}, kMatrixIdentity);
  fig.add(make_char("a", Rect{0, 700, 10, 710}));
  first.add(std::move(fig));
  conv.receive_layout(first);
  conv.receive_layout(LTPage(2, Rect{0, 0, 612, 500}, 0));
  conv.close();
  const std::string body = sink.text_after(kHeaderPieces);
  EXPECT_EQ(body.substr(0, body.find("<!--")), kPageOpen + word("a", "bbox 0 82 10 92") +
                                                   "</div>\n"
                                                   "<div class='ocr_page' id='2' title='bbox 0 0 612 500'>\n</div>\n");
}

TEST(HOCRConverter, WordOpenAcrossTheEndOfALine) {
  LTPage page = letter_page();
  page.add(TextLineType(make_line("ab", 0, false)));
  page.add(TextLineType(make_line("c", 0, true)));
  // Same font, size and baseline: the word runs on into the next line.
  EXPECT_EQ(render(page), kPageOpen + "<span class='ocr_line' title='bbox 0 782 20 792'></span>\n" +
                              "<span class='ocr_line' title='bbox 0 782 10 792'>" + word("abc", "bbox 0 782 10 792") +
                              "\n</span>\n</div>\n");
}

TEST(HOCRConverter, StripControlAppliesToLooseText) {
  LTPage page = letter_page();
  page.add(LTAnno("\x01\n"));
  EXPECT_EQ(render(page, true), kPageOpen + "\n</div>\n");
  EXPECT_EQ(render(page, false), kPageOpen + "\x01\n</div>\n");
}

TEST(HOCRConverter, NumbersAreShortestPlainDecimals) {
  struct Case {
    double size;
    const char* written;
  };
  const Case cases[] = {{12.0, "12"}, {9.5, "9.5"}, {0.1, "0.1"}, {1e20, "100000000000000000000"}, {-0.0, "-0"},
                        {1e23, "100000000000000000000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    LTPage page = letter_page();
    page.add(make_char("x", Rect{0, 0, 10, 10}, "F1", c.size));
    page.add(LTAnno("\n"));
    EXPECT_EQ(render(page), kPageOpen + word("x", "bbox 0 782 10 792", "F1", c.written) + "\n</div>\n");
  }
}

}  // namespace
}  // namespace quarnel
