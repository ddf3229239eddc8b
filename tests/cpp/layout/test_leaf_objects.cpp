#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "quarnel/layout/lt_anno.hpp"
#include "quarnel/layout/lt_char.hpp"
#include "quarnel/layout/lt_curve.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/layout/lt_line.hpp"
#include "quarnel/layout/lt_rect.hpp"

using namespace quarnel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

static_assert(HasBBox<LTChar> && HasBBox<LTCurve> && HasBBox<LTLine> && HasBBox<LTRect> && HasBBox<LTImage>);
static_assert(!HasBBox<LTAnno>);

TEST(LTChar, BuilderDefaults) {
  const LTChar c = LTChar::builder({.bbox = {1, 2, 3, 4}, .text = "a", .fontname = "F1", .size = 10}).build();
  EXPECT_EQ(c.bbox(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(c.get_text(), "a");
  EXPECT_EQ(c.fontname, "F1");
  EXPECT_EQ(c.size, 10);
  EXPECT_TRUE(c.upright);
  EXPECT_EQ(c.adv, 0);
  EXPECT_EQ(c.matrix, kMatrixIdentity);
  EXPECT_FALSE(c.mcid);
  EXPECT_FALSE(c.tag);
  EXPECT_FALSE(c.ncs);
  EXPECT_FALSE(c.scs);
  EXPECT_FALSE(c.non_stroking_color);
  EXPECT_FALSE(c.stroking_color);
}

TEST(LTChar, WithColorsMatrixLeavesColourSpaceNamesAbsent) {
  LTChar c = LTChar::with_colors_matrix({.bbox = {0, 0, 5, 10},
                                         .text = "x",
                                         .fontname = "Helvetica",
                                         .size = 10,
                                         .upright = false,
                                         .adv = 5,
                                         .matrix = {2, 0, 0, 2, 1, 1},
                                         .mcid = 7,
                                         .tag = SharedText("P"),
                                         .non_stroking_color = ColorComponents{1, 0, 0},
                                         .stroking_color = ColorComponents{}});
  EXPECT_FALSE(c.upright);
  EXPECT_EQ(c.adv, 5);
  EXPECT_EQ(c.matrix, (Matrix{2, 0, 0, 2, 1, 1}));
  EXPECT_EQ(c.mcid, 7);
  EXPECT_EQ(c.tag, SharedText("P"));
  EXPECT_EQ(c.non_stroking_color, (ColorComponents{1, 0, 0}));
  EXPECT_EQ(c.stroking_color, ColorComponents{});
  EXPECT_FALSE(c.ncs);
  EXPECT_FALSE(c.scs);
  c.set_ncs(SharedText("DeviceRGB"));
  c.set_scs(std::nullopt);
  EXPECT_EQ(c.ncs, SharedText("DeviceRGB"));
  EXPECT_FALSE(c.scs);
}

TEST(LTChar, CopyReadsLikeTheOriginalAndIsIndependent) {
  const LTChar a = LTChar::with_colors_matrix(
      {.bbox = {0, 0, 1, 1}, .text = "q", .fontname = "ABCDEF+SomeLongFontName-Bold", .size = 1, .tag = SharedText("Span")});
  LTChar b = a;
  EXPECT_EQ(a, b);
  b.text = "r";
  b.fontname = "Other";
  EXPECT_EQ(a.text, "q");
  EXPECT_EQ(a.fontname, "ABCDEF+SomeLongFontName-Bold");
  EXPECT_NE(a, b);
}

TEST(LTAnno, KeepsItsText) {
  const LTAnno a(" ");
  EXPECT_EQ(a.get_text(), " ");
}

TEST(LTCurve, BoundsOfPoints) {
  const LTCurve none({.paint = {.linewidth = 1}});
  EXPECT_EQ(none.bbox(), (Rect{kBoundMax, kBoundMax, -kBoundMax, -kBoundMax}));
  EXPECT_EQ(none.get_pts(), "");
  EXPECT_TRUE(none.component.is_empty());

  const LTCurve with_nan({.pts = {{1, 2}, {kNaN, 5}}});
  EXPECT_EQ(with_nan.bbox(), (Rect{1, 2, 1, 5}));
  EXPECT_FALSE(with_nan.original_path);
  EXPECT_FALSE(with_nan.dashing_style);
  EXPECT_FALSE(with_nan.mcid);
  EXPECT_FALSE(with_nan.tag);
}

TEST(LTCurve, PointTextTable) {
  struct Case {
    const char* name;
    LayoutVector<Point> pts;
    const char* text;
  } cases[] = {
      {"three decimals", {{1, 2.5}, {3.14159, -4}}, "1.000,2.500,3.142,-4.000"},
      {"NaN and infinities", {{kNaN, kInf}, {-kInf, 0}}, "NaN,inf,-inf,0.000"},
      {"negative zero and values rounding to zero", {{-0.0, -0.0004}}, "-0.000,-0.000"},
      {"exact ties go to the even digit", {{0.0625, 0.1875}, {1.0625, -2.5625}}, "0.062,0.188,1.062,-2.562"},
      {"large", {{1e20, -123456.7894}}, "100000000000000000000.000,-123456.789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LTCurve({.pts = c.pts}).get_pts(), c.text);
  }
}

TEST(LTCurve, MarkedContentAndDashing) {
  LTCurve c({.pts = {{0, 0}, {1, 1}},
             .paint = {.linewidth = 2,
                       .stroke = true,
                       .original_path = OriginalPath{{'m', {{0, 0}}}, {'l', {{1, 1}}}},
                       .dashing_style = DashingStyle{{3, 1}, 0.5}}});
  EXPECT_TRUE(c.stroke);
  EXPECT_EQ(c.original_path->size(), 2u);
  EXPECT_EQ(c.dashing_style->second, 0.5);
  c.set_marked_content(3, SharedText("Artifact"));
  EXPECT_EQ(c.mcid, 3);
  EXPECT_EQ(c.tag, SharedText("Artifact"));
}

TEST(LTLine, PointsInDrawingOrderAndNormalisedBox) {
  const LTLine l({.p0 = {10, 5}, .p1 = {0, 8}, .paint = {.linewidth = 1, .stroke = true}});
  EXPECT_EQ(l.p0(), (Point{10, 5}));
  EXPECT_EQ(l.p1(), (Point{0, 8}));
  EXPECT_EQ(l.bbox(), (Rect{0, 5, 10, 8}));
  EXPECT_TRUE(l.curve.stroke);
}

TEST(LTRect, CornersKeepGivenOrderAndBoxIsNormalised) {
  const LTRect r({.bbox = {10, 20, 0, 5}, .paint = {.linewidth = 1}});
  EXPECT_EQ(r.curve.pts, (LayoutVector<Point>{{10, 20}, {0, 20}, {0, 5}, {10, 5}}));
  EXPECT_EQ(r.bbox(), (Rect{0, 5, 10, 20}));
}

TEST(LTImage, KeepsInvertedBox) {
  const LTImage img({.name = "Im1",
                     .bbox = {50, 0, 10, 20},
                     .srcsize = {640, std::nullopt},
                     .imagemask = true,
                     .bits = 1,
                     .colorspace = {"DeviceGray"}});
  EXPECT_EQ(img.bbox(), (Rect{50, 0, 10, 20}));
  EXPECT_EQ(img.name, "Im1");
  EXPECT_EQ(img.srcsize.first, 640);
  EXPECT_FALSE(img.srcsize.second);
  EXPECT_EQ(img.colorspace, std::vector<std::string>{"DeviceGray"});
}

TEST(SharedText, ComparesByContent) {
  const SharedText a("DeviceRGB");
  const SharedText b = a;
  const SharedText c(std::string("DeviceRGB"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, std::string_view("DeviceRGB"));
  EXPECT_EQ(SharedText(), SharedText(""));
  EXPECT_TRUE(SharedText().empty());
  EXPECT_NE(a, SharedText("DeviceRG"));
}

// Shared values outlive the object they were copied from, also when copies
// are made and dropped on several threads at once (run under TSan too).
TEST(SharedValues, CopiesOutliveTheirSourceAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<LTChar> copies(8, LTChar::with_colors_matrix({.text = "x"}));
  {
    const LTChar source = LTChar::with_colors_matrix({.bbox = {0, 0, 1, 1},
                                                      .text = "x",
                                                      .fontname = "ABCDEF+Font",
                                                      .tag = SharedText("Span"),
                                                      .non_stroking_color = ColorComponents{0.1, 0.2, 0.3},
                                                      .stroking_color = ColorComponents{}});
    for (std::size_t i = 0; i < copies.size(); ++i) {
      threads.emplace_back([&source, &copies, i] {
        for (int k = 0; k < 1000; ++k) {
          LTChar c = source;
          copies[i] = std::move(c);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  for (const LTChar& c : copies) {
    EXPECT_EQ(c.fontname, "ABCDEF+Font");
    EXPECT_EQ(c.tag, SharedText("Span"));
    EXPECT_EQ(c.non_stroking_color, (ColorComponents{0.1, 0.2, 0.3}));
    EXPECT_EQ(c.stroking_color->size(), 0u);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ColorComponents odd{nan};
  const ColorComponents same = odd;
  EXPECT_NE(odd, same);  // element-wise, as any list of numbers
}
