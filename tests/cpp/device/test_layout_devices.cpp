// The page aggregator and the table collector, driven through the device
// interface directly.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"
#include "quarnel/device/page_aggregator.hpp"
#include "quarnel/device/table_collector.hpp"

namespace quarnel {
namespace {

// A short page: a tagged glyph, a line and an image, through the interface
// as the interpreter calls it.
void paint_page(PDFDevice& dev) {
  dev.begin_page(1, Rect{0, 0, 612, 792}, kMatrixIdentity);
  dev.set_ctm(kMatrixIdentity);
  PDFStackDict props;
  props.emplace("MCID", PDFStackValue::integer(3));
  dev.begin_tag(PSLiteral{"P"}, &props);
  PDFTextState ts;
  ts.fontsize = 10;
  ts.fontname = "F1";
  const PDFGraphicState gs;
  const PDFTextSeqItem seq[] = {testing::str_item("A")};
  dev.render_string(ts, seq, gs.ncs, gs);
  const PathSegment path[] = {PathSegment::move_to(0, 0), PathSegment::line_to(10, 0)};
  dev.paint_path(gs, true, false, false, path);
  dev.end_tag();
  dev.begin_figure("Im1", Rect{0, 0, 1, 1}, kMatrixIdentity);
  dev.render_image("Im1", PDFStream(PDFDict{}, Bytes{}));
  dev.end_figure("Im1");
  dev.end_page(1);
}

TEST(PageAggregator, WithoutLayoutParametersThePageIsThePaintedObjects) {
  PageArena arena;
  PDFPageAggregator agg(std::nullopt, 5, arena);
  EXPECT_FALSE(agg.get_result().has_value());
  EXPECT_EQ(agg.get_result().error().message(), "invalid argument: No result available");
  paint_page(agg);
  auto result = agg.get_result();
  ASSERT_TRUE(result.has_value());
  const LTPage& page = result->get();
  EXPECT_EQ(page.pageid, 5);
  EXPECT_EQ(page.bbox(), (Rect{0, 0, 612, 792}));
  ASSERT_EQ(page.items().size(), 3u);
  EXPECT_EQ(page.items()[0].kind(), LTItemKind::kChar);
  EXPECT_EQ(page.items()[1].kind(), LTItemKind::kLine);
  EXPECT_EQ(page.items()[2].kind(), LTItemKind::kFigure);
  EXPECT_FALSE(page.groups().has_value());
  // Marked content is followed.
  const auto& ch = std::get<LTChar>(page.items()[0].value);
  EXPECT_EQ(ch.mcid, 3);
  ASSERT_TRUE(ch.tag.has_value());
  EXPECT_EQ(std::string_view(*ch.tag), "P");
  EXPECT_EQ(std::string_view(ch.fontname), "F1");
}

TEST(PageAggregator, AnEndWithoutAPageKeepsTheEarlierResult) {
  PageArena arena;
  PDFPageAggregator agg(std::nullopt, 1, arena);
  paint_page(agg);
  agg.end_page(1);  // no page open
  ASSERT_TRUE(agg.get_result().has_value());
  EXPECT_EQ(agg.get_result()->get().items().size(), 3u);
  // A figure left open also keeps it.
  agg.begin_page(2, Rect{0, 0, 1, 1}, kMatrixIdentity);
  agg.begin_figure("F", Rect{0, 0, 1, 1}, kMatrixIdentity);
  agg.end_page(2);
  EXPECT_EQ(agg.get_result()->get().bbox(), (Rect{0, 0, 612, 792}));
  // take_result moves the page out.
  auto taken = agg.take_result();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->items().size(), 3u);
  EXPECT_FALSE(agg.take_result().has_value());
}

TEST(PageAggregator, ImagesGoToTheExportSink) {
  struct CountingSink final : ImageExportSink {
    int calls = 0;
    Result<std::string> export_image(std::string_view, const PDFStream&, const ImageSrcSize&, std::int32_t,
                                     std::span<const std::string_view>) override {
      ++calls;
      return std::string("x.bin");
    }
  };
  auto sink = std::make_shared<CountingSink>();
  PageArena arena;
  PDFPageAggregator agg(std::nullopt, 1, sink, arena);
  paint_page(agg);
  EXPECT_EQ(sink->calls, 1);
}

TEST(TableCollector, KeepsTheRawPageWithoutMarkedContent) {
  PageArena arena;
  PDFTableCollector col(LAParams{}, 5, arena);
  paint_page(col);
  auto page = col.take_result();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->pageid, 5);
  EXPECT_EQ(page->rotate, 0.0);
  ASSERT_EQ(page->items.size(), 3u);
  const auto& ch = std::get<ArenaChar>(page->items[0].value);
  EXPECT_FALSE(ch.mcid.has_value());
  EXPECT_FALSE(ch.tag.has_value());
  EXPECT_EQ(arena.resolve(ch.text), "A");
  const auto& line = std::get<ArenaLine>(page->items[1].value);
  EXPECT_FALSE(line.mcid.has_value());
  EXPECT_FALSE(line.tag.has_value());
  // Taken once.
  EXPECT_FALSE(col.take_result().has_value());
}

TEST(TableCollector, AnEndWithoutAPageKeepsTheEarlierResult) {
  PageArena arena;
  PDFTableCollector col(std::nullopt, 1, arena);
  col.end_page(1);
  EXPECT_FALSE(col.take_result().has_value());
  paint_page(col);
  col.end_page(1);
  auto page = col.take_result();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->items.size(), 3u);
}

}  // namespace
}  // namespace quarnel
