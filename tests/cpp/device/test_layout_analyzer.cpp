// The layout device's state: pages, figures, images, marked content and the
// end of the page.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "quarnel/arena/materialize.hpp"

namespace quarnel {
namespace {

using testing::AnalyzerRig;
using testing::FakeFont;
using testing::items_of;

TEST(LayoutAnalyzerPage, PageBoxIsTheMappedMediaBoxMovedToTheOrigin) {
  struct Case {
    const char* name;
    Rect mediabox;
    Matrix ctm;
    Rect expected;
  };
  const Case cases[] = {
      {"identity", {0, 0, 612, 792}, kMatrixIdentity, {0, 0, 612, 792}},
      {"rotated by 90 degrees", {0, 0, 612, 792}, {0, -1, 1, 0, 0, 612}, {0, 0, 792, 612}},
      {"offset media box", {100, 100, 300, 400}, {1, 0, 0, 1, -100, -100}, {0, 0, 200, 300}},
      {"scaled by a user unit", {0, 0, 100, 50}, {2, 0, 0, 2, 0, 0}, {0, 0, 200, 100}},
      {"inverted media box", {612, 792, 0, 0}, kMatrixIdentity, {0, 0, 612, 792}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig(false);
    rig.analyzer.begin_page(c.mediabox, c.ctm);
    // The page matrix sets the page box only, not the device's CTM.
    EXPECT_EQ(rig.analyzer.ctm(), kMatrixIdentity);
    EXPECT_EQ(rig.finish().bbox, c.expected);
  }
}

TEST(LayoutAnalyzerPage, NaNMediaBoxGivesANaNFreeOrNaNBoxWithoutFailing) {
  AnalyzerRig rig(false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  rig.analyzer.begin_page(Rect{0, 0, 612, 792}, Matrix{nan, 0, 0, nan, 0, 0});
  const ArenaPage page = rig.finish();
  EXPECT_EQ(page.bbox[0], 0.0);
  EXPECT_EQ(page.bbox[1], 0.0);
}

TEST(LayoutAnalyzerPage, BeginPageDiscardsAnOpenPageAndEmptiesMarkedContent) {
  AnalyzerRig rig;
  rig.analyzer.begin_tag(PSLiteral{"P"}, nullptr);
  rig.analyzer.paint_path(PDFGraphicState{}, true, false, false,
                          device::detail::path_segments_to_path_ops(std::vector<PathSegment>{
                              PathSegment::move_to(0, 0), PathSegment::line_to(1, 1)}));
  rig.analyzer.begin_page(Rect{0, 0, 10, 10}, kMatrixIdentity);
  EXPECT_FALSE(rig.analyzer.current_tag_key().has_value());
  const ArenaPage page = rig.finish();
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.bbox, (Rect{0, 0, 10, 10}));
}

TEST(LayoutAnalyzerPage, EndPageWithoutAPageGivesNothingAndKeepsThePageNumber) {
  AnalyzerRig rig(false, std::nullopt, 7);
  auto none = rig.analyzer.end_page();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(rig.analyzer.pageno(), 7);

  rig.analyzer.begin_page(Rect{0, 0, 612, 792}, kMatrixIdentity);
  auto page = rig.analyzer.end_page();
  ASSERT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ((*page)->pageid, 7);
  EXPECT_EQ(rig.analyzer.pageno(), 8);
}

TEST(LayoutAnalyzerPage, EndPageArenaTwiceGivesNothingTheSecondTime) {
  AnalyzerRig rig;
  auto first = rig.analyzer.end_page_arena();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->rotate, 0.0);
  auto second = rig.analyzer.end_page_arena();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
}

TEST(LayoutAnalyzerPage, EndingAPageWithAFigureOpenIsRefused) {
  AnalyzerRig rig;
  rig.analyzer.begin_figure("Fm1", Rect{0, 0, 1, 1}, kMatrixIdentity);
  auto page = rig.analyzer.end_page_arena();
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message(), "invalid argument: stack not empty");
  auto lt = rig.analyzer.end_page();
  EXPECT_FALSE(lt.has_value());
  EXPECT_EQ(rig.analyzer.pageno(), 1);
}

TEST(LayoutAnalyzerPage, WithoutLayoutParametersThePageHoldsThePaintedObjectsInOrder) {
  AnalyzerRig rig;
  FakeFont font;
  PDFGraphicState gs;
  PDFTextState ts;
  ts.fontsize = 10;
  rig.analyzer.paint_path(gs, true, false, false,
                          device::detail::path_segments_to_path_ops(std::vector<PathSegment>{
                              PathSegment::move_to(0, 0), PathSegment::line_to(100, 0)}));
  const PDFTextSeqItem seq[] = {testing::str_item("Hi")};
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, seq, gs);
  rig.analyzer.begin_figure("Im0", Rect{0, 0, 1, 1}, kMatrixIdentity);
  rig.analyzer.render_image("Im0", PDFStream(PDFDict{}, Bytes{}));
  rig.analyzer.end_figure("Im0");

  auto page = rig.analyzer.end_page();
  ASSERT_TRUE(page.has_value() && page->has_value());
  const LTPage& p = **page;
  ASSERT_EQ(p.items().size(), 4u);
  EXPECT_EQ(p.items()[0].kind(), LTItemKind::kLine);
  EXPECT_EQ(p.items()[1].kind(), LTItemKind::kChar);
  EXPECT_EQ(p.items()[2].kind(), LTItemKind::kChar);
  EXPECT_EQ(p.items()[3].kind(), LTItemKind::kFigure);
  EXPECT_FALSE(p.groups().has_value());
}

TEST(LayoutAnalyzerFigure, NestedFiguresNestTheirContent) {
  AnalyzerRig rig;
  PDFGraphicState gs;
  const auto line = device::detail::path_segments_to_path_ops(
      std::vector<PathSegment>{PathSegment::move_to(0, 0), PathSegment::line_to(1, 0)});
  rig.analyzer.paint_path(gs, true, false, false, line);  // before: page
  rig.analyzer.begin_figure("Outer", Rect{0, 0, 100, 100}, kMatrixIdentity);
  rig.analyzer.paint_path(gs, true, false, false, line);  // in the outer figure
  rig.analyzer.begin_figure("Inner", Rect{0, 0, 10, 10}, kMatrixIdentity);
  rig.analyzer.paint_path(gs, true, false, false, line);  // in the inner figure
  rig.analyzer.end_figure("Inner");
  rig.analyzer.paint_path(gs, true, false, false, line);  // outer again
  rig.analyzer.end_figure("Outer");
  rig.analyzer.paint_path(gs, true, false, false, line);  // page again
  EXPECT_EQ(rig.analyzer.open_figures(), 0u);

  const ArenaPage page = rig.finish();
  ASSERT_EQ(page.items.size(), 3u);
  EXPECT_EQ(page.items[0].kind(), ArenaItemKind::kLine);
  EXPECT_EQ(page.items[2].kind(), ArenaItemKind::kLine);
  const auto* outer = std::get_if<ArenaFigure>(&page.items[1].value);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(rig.text(outer->name), "Outer");
  ASSERT_EQ(outer->items.size(), 3u);
  EXPECT_EQ(outer->items[0].kind(), ArenaItemKind::kLine);
  EXPECT_EQ(outer->items[2].kind(), ArenaItemKind::kLine);
  const auto* inner = std::get_if<ArenaFigure>(&outer->items[1].value);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(rig.text(inner->name), "Inner");
  ASSERT_EQ(inner->items.size(), 1u);
}

TEST(LayoutAnalyzerFigure, FigureKeepsItsBoxAsPassedAndItsContainerTheMappedBox) {
  AnalyzerRig rig;
  rig.analyzer.set_ctm(Matrix{1, 0, 0, 1, 5, 0});
  rig.analyzer.begin_figure("Fm", Rect{10, 20, 30, 40}, Matrix{2, 0, 0, 2, 0, 0});
  // An image takes the container's box: (x, y, x + w, y + h) mapped through
  // the figure matrix and then the CTM.
  rig.analyzer.render_image("Im", PDFStream(PDFDict{}, Bytes{}));
  rig.analyzer.end_figure("Fm");
  const ArenaPage page = rig.finish();
  ASSERT_EQ(page.items.size(), 1u);
  const auto& fig = std::get<ArenaFigure>(page.items[0].value);
  EXPECT_EQ(fig.bbox, (Rect{10, 20, 30, 40}));
  EXPECT_EQ(fig.matrix, (Matrix{2, 0, 0, 2, 5, 0}));
  ASSERT_EQ(fig.items.size(), 1u);
  EXPECT_EQ(std::get<ArenaImage>(fig.items[0].value).bbox, (Rect{25, 40, 85, 120}));

  AnalyzerRig plain;
  plain.analyzer.begin_figure("Fm", Rect{10, 20, 30, 40}, kMatrixIdentity);
  plain.analyzer.render_image("Im", PDFStream(PDFDict{}, Bytes{}));
  plain.analyzer.end_figure("Fm");
  const ArenaPage p2 = plain.finish();
  const auto& fig2 = std::get<ArenaFigure>(p2.items[0].value);
  EXPECT_EQ(fig2.bbox, (Rect{10, 20, 30, 40}));
  EXPECT_EQ(std::get<ArenaImage>(fig2.items[0].value).bbox, (Rect{10, 20, 40, 60}));
}

TEST(LayoutAnalyzerFigure, UnbalancedEndFigureDropsTheContainer) {
  // Without an open page, begin_figure pushes no parent; its end finds none,
  // drops the figure and leaves no container until the next page.
  AnalyzerRig rig(false);
  rig.analyzer.begin_figure("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
  EXPECT_TRUE(rig.analyzer.has_container());
  rig.analyzer.end_figure("F");
  EXPECT_FALSE(rig.analyzer.has_container());
  rig.analyzer.end_figure("F");  // nothing open: nothing happens
  auto page = rig.analyzer.end_page_arena();
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->has_value());
}

// --- Images -----------------------------------------------------------------

struct ExportCall {
  std::string name;
  ImageSrcSize srcsize;
  std::int32_t bits;
  std::vector<std::string> colorspace;
};

class RecordingSink final : public ImageExportSink {
 public:
  bool fail_exports = false;
  std::vector<ExportCall> calls;
  Result<std::string> export_image(std::string_view name, const PDFStream& /*stream*/, const ImageSrcSize& srcsize,
                                   std::int32_t bits, std::span<const std::string_view> colorspace) override {
    calls.push_back({std::string(name), srcsize, bits, {colorspace.begin(), colorspace.end()}});
    if (fail_exports) return fail(PdfError::io(std::make_error_code(std::errc::no_space_on_device)));
    return std::string(name) + ".bmp";
  }
};

ArenaImage one_image(AnalyzerRig& rig, const PDFStream& stream) {
  rig.analyzer.begin_figure("Im", Rect{0, 0, 1, 1}, kMatrixIdentity);
  rig.analyzer.render_image("Im", stream);
  rig.analyzer.end_figure("Im");
  ArenaPage page = rig.finish();
  auto& fig = std::get<ArenaFigure>(page.items[0].value);
  return std::move(std::get<ArenaImage>(fig.items[0].value));
}

TEST(LayoutAnalyzerImage, AttributesByLongKeyThenShortKey) {
  struct Case {
    const char* name;
    PDFDict attrs;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    bool imagemask;
    std::int32_t bits;
    std::vector<std::string> colorspace;
  };
  const std::int64_t big = (std::int64_t{1} << 32) + 7;
  std::vector<Case> cases;
  cases.push_back({"nothing given", PDFDict{}, std::nullopt, std::nullopt, false, 1, {}});
  cases.push_back({"long keys", PDFDict{{"Width", 10}, {"Height", 20}, {"ImageMask", true}, {"BitsPerComponent", 8},
                                        {"ColorSpace", PDFObject::name("DeviceRGB")}},
                   10, 20, true, 8, {"DeviceRGB"}});
  cases.push_back({"short keys", PDFDict{{"W", 10}, {"H", 20}, {"IM", true}, {"BPC", 4}, {"CS", PDFObject::name("G")}},
                   10, 20, true, 4, {"G"}});
  cases.push_back({"a present long key of the wrong type hides the short key",
                   PDFDict{{"Width", 10.5}, {"W", 10}, {"ImageMask", 1}, {"IM", true}, {"BitsPerComponent", 8.0},
                           {"BPC", 2}},
                   std::nullopt, std::nullopt, false, 1, {}});
  cases.push_back({"references count as the wrong type",
                   PDFDict{{"Width", PDFObjRef{3, 0}}, {"ColorSpace", PDFObjRef{4, 0}}}, std::nullopt, std::nullopt,
                   false, 1, {}});
  cases.push_back({"integers keep their low 32 bits", PDFDict{{"Width", big}, {"Height", -1}}, 7, -1, false, 1, {}});
  PDFArray indexed;
  indexed.push_back(PDFObject::name("Indexed"));
  indexed.push_back(PDFObject::name("DeviceRGB"));
  indexed.push_back(255);
  indexed.push_back(PDFObject::string("\x01\x02\x03"));
  cases.push_back({"names of a colour-space array", PDFDict{{"ColorSpace", PDFObject(indexed)}}, std::nullopt,
                   std::nullopt, false, 1, {"Indexed", "DeviceRGB"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    AnalyzerRig rig(true, std::nullopt, 1, sink);
    const ArenaImage img = one_image(rig, PDFStream(c.attrs, Bytes{}));
    EXPECT_EQ(img.srcsize.first, c.width);
    EXPECT_EQ(img.srcsize.second, c.height);
    EXPECT_EQ(img.imagemask, c.imagemask);
    EXPECT_EQ(img.bits, c.bits);
    std::vector<std::string> names;
    for (StringKey k : img.colorspace) names.emplace_back(rig.text(k));
    EXPECT_EQ(names, c.colorspace);
    EXPECT_EQ(rig.text(img.name), "Im");
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].name, "Im");
    EXPECT_EQ(sink->calls[0].srcsize, img.srcsize);
    EXPECT_EQ(sink->calls[0].bits, c.bits);
    EXPECT_EQ(sink->calls[0].colorspace, c.colorspace);
  }
}

TEST(LayoutAnalyzerImage, OutsideAFigureNothingIsRecordedOrExported) {
  auto sink = std::make_shared<RecordingSink>();
  AnalyzerRig rig(true, std::nullopt, 1, sink);
  rig.analyzer.render_image("Im", PDFStream(PDFDict{}, Bytes{}));
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_TRUE(rig.finish().items.empty());
}

TEST(LayoutAnalyzerImage, AFailedExportLeavesNoTrace) {
  auto sink = std::make_shared<RecordingSink>();
  sink->fail_exports = true;
  AnalyzerRig rig(true, std::nullopt, 1, sink);
  const ArenaImage img = one_image(rig, PDFStream(PDFDict{{"Width", 3}}, Bytes{}));
  EXPECT_EQ(img.srcsize.first, 3);
  EXPECT_EQ(sink->calls.size(), 1u);
}

// --- Marked content ---------------------------------------------------------

PDFStackDict mcid_props(PDFStackValue v) {
  PDFStackDict d;
  d.emplace("MCID", std::move(v));
  return d;
}

TEST(LayoutAnalyzerMarkedContent, MCIDIsReadAsTheLow32BitsOfAnInteger) {
  struct Case {
    const char* name;
    std::optional<PDFStackValue> value;
    std::optional<std::int32_t> mcid;
  };
  const Case cases[] = {
      {"five", PDFStackValue::integer(5), 5},
      {"2^32 + 5 wraps to 5", PDFStackValue::integer((std::int64_t{1} << 32) + 5), 5},
      {"-1 stays -1", PDFStackValue::integer(-1), -1},
      {"2^31 becomes negative", PDFStackValue::integer(std::int64_t{1} << 31), std::numeric_limits<std::int32_t>::min()},
      {"a real is no mcid", PDFStackValue::real(5.0), std::nullopt},
      {"a name is no mcid", PDFStackValue::name("5"), std::nullopt},
      {"no entry", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig;
    PDFStackDict props;
    if (c.value) props = mcid_props(*c.value);
    rig.analyzer.begin_tag(PSLiteral{"Span"}, &props);
    EXPECT_EQ(rig.analyzer.current_mcid(), c.mcid);
    ASSERT_TRUE(rig.analyzer.current_tag_key().has_value());
    EXPECT_EQ(rig.text(rig.analyzer.current_tag_key()), "Span");
  }
}

TEST(LayoutAnalyzerMarkedContent, GlyphsInsideBMCInsideBDCCarryTheOuterMcidAndInnerTag) {
  AnalyzerRig rig;
  FakeFont font;
  PDFTextState ts;
  ts.fontsize = 10;
  PDFGraphicState gs;
  const PDFTextSeqItem seq[] = {testing::str_item("x")};

  const PDFStackDict props = mcid_props(PDFStackValue::integer(5));
  rig.analyzer.begin_tag(PSLiteral{"P"}, &props);
  rig.analyzer.begin_tag(PSLiteral{"Artifact"}, nullptr);
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, seq, gs);
  rig.analyzer.end_tag();
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, seq, gs);
  rig.analyzer.end_tag();
  rig.analyzer.end_tag();  // unbalanced: nothing happens
  device::detail::render_text_sequence_with(rig.analyzer, ts, &font, seq, gs);

  const ArenaPage page = rig.finish();
  const auto chars = items_of<ArenaChar>(page.items);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0]->mcid, 5);
  EXPECT_EQ(rig.text(chars[0]->tag), "Artifact");
  EXPECT_EQ(chars[1]->mcid, 5);
  EXPECT_EQ(rig.text(chars[1]->tag), "P");
  EXPECT_EQ(chars[2]->mcid, std::nullopt);
  EXPECT_FALSE(chars[2]->tag.has_value());
}

}  // namespace
}  // namespace quarnel
