// The plain-text converter on hand-built pages.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device/converter_fixtures.hpp"
#include "quarnel/device/byte_sink.hpp"
#include "quarnel/device/text_converter.hpp"

namespace quarnel {
namespace {

std::string render(const LTPage& page, bool showpageno = false) {
  MemorySink sink;
  TextConverter conv(sink, "utf-8", 1, std::nullopt, showpageno);
  conv.receive_layout(page);
  return std::string(as_chars(sink.data()));
}

LTTextLineHorizontal line(const std::string& text) {
  LTTextLineHorizontal l(0.1);
  for (char c : text) l.add_element(LTAnno(std::string(1, c)));
  l.add_element(LTAnno("\n"));
  return l;
}

LTTextBoxHorizontal box(const std::string& text) {
  LTTextBoxHorizontal b;
  b.add(line(text));
  return b;
}


TEST(TextConverter, EmptyPageIsOneFormFeed) { EXPECT_EQ(render(LTPage(1, Rect{0, 0, 10, 10}, 0)), "\f"); }

TEST(TextConverter, PageHeaderUsesThePageId) {
  LTPage page(5, Rect{0, 0, 10, 10}, 0);
  page.add(box("x"));
  EXPECT_EQ(render(page, true), "Page 5\nx\n\n\f");
}

TEST(TextConverter, BoxesAreSeparatedByAnEmptyLine) {
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(box("a"));
  page.add(box("b"));
  EXPECT_EQ(render(page), "a\n\nb\n\n\f");
}

TEST(TextConverter, GraphicsWriteNothing) {
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(LTRect(LTRectArgs{.bbox = Rect{0, 0, 5, 5}, .paint = {.linewidth = 1.0, .stroke = true}}));
  page.add(LTImage(LTImageArgs{.name = "Im1", .bbox = Rect{0, 0, 5, 5}}));
  EXPECT_EQ(render(page), "\f");
  EXPECT_EQ(render(page, true), "Page 1\n\f");
}

TEST(TextConverter, BareElementsAreConcatenated) {
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(LTAnno("a"));
  page.add(LTAnno("b"));
  page.add(TextLineType(line("cd")));
  EXPECT_EQ(render(page), "abcd\n\f");
}

TEST(TextConverter, FigureTextStandsWhereTheFigureIs) {
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(box("before"));
  LTFigure fig("Fm1", Rect{0, 0, 1, 1}, kMatrixIdentity);
  fig.add(box("inside"));
  page.add(std::move(fig));
  page.add(box("after"));
  EXPECT_EQ(render(page), "before\n\ninside\n\nafter\n\n\f");
}

TEST(TextConverter, DeeplyNestedFiguresDoNotExhaustTheStack) {
  auto outer = std::make_unique<LTFigure>("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
  LTFigure* cur = outer.get();
  for (int i = 0; i < 100000; ++i) {
    auto inner = std::make_unique<LTFigure>("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
    LTFigure* next = inner.get();
    cur->add(LTItem(std::move(inner)));
    cur = next;
  }
  cur->add(LTAnno("z"));
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(LTItem(std::move(outer)));
  EXPECT_EQ(render(page), "z\f");
}

TEST(TextConverter, KeepsTheFieldsEveryConverterKeeps) {
  // Kept as given and never written: the text does not depend on them.
  MemorySink sink;
  LAParams params;
  params.char_margin = 3.0;
  TextConverter conv(sink, "latin-1", 7, params, false);
  EXPECT_EQ(&conv.outfp(), &sink);
  EXPECT_EQ(conv.codec(), "latin-1");
  EXPECT_EQ(conv.pageno(), 7);
  ASSERT_TRUE(conv.laparams().has_value());
  EXPECT_EQ(conv.laparams()->char_margin, 3.0);
  EXPECT_FALSE(conv.showpageno());
  conv.receive_layout(LTPage(1, Rect{0, 0, 10, 10}, 0));
  conv.flush();
  EXPECT_EQ(conv.pageno(), 7);
  EXPECT_EQ(std::string(as_chars(sink.data())), "\f");
}

TEST(TextConverter, SinkErrorsAreIgnored) {
  // A sink that refuses every write: the converter must go on regardless.
  testing::FailingSink sink;
  TextConverter conv(sink, "utf-8", 1, std::nullopt, true);
  LTPage page(1, Rect{0, 0, 10, 10}, 0);
  page.add(box("a"));
  page.add(box("b"));
  conv.receive_layout(page);
  // Header, two box texts, two box newlines, form feed.
  EXPECT_EQ(sink.writes, 6);
}

}  // namespace
}  // namespace quarnel
