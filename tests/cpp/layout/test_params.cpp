#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnel/layout/params.hpp"

using namespace quarnel;

TEST(LAParams, DefaultsAreTheStandardValues) {
  const LAParams p;
  EXPECT_EQ(p.line_overlap, 0.5);
  EXPECT_EQ(p.char_margin, 2.0);
  EXPECT_EQ(p.line_margin, 0.5);
  EXPECT_EQ(p.word_margin, 0.1);
  EXPECT_EQ(p.boxes_flow, 0.5);
  EXPECT_FALSE(p.detect_vertical);
  EXPECT_FALSE(p.all_texts);
  EXPECT_EQ(*LAParams::create({}), p);
}

TEST(LAParams, AcceptedBoxesFlow) {
  const std::optional<double> accepted[] = {-1.0, 0.0, 0.5, 1.0, -0.0, std::nullopt};
  for (const auto& bf : accepted) {
    SCOPED_TRACE(bf ? *bf : 99.0);
    auto p = LAParams::create({.boxes_flow = bf});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->boxes_flow.has_value(), bf.has_value());
  }
}

TEST(LAParams, RejectedBoxesFlow) {
  const double rejected[] = {1.0000001, -2.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
  for (double bf : rejected) {
    SCOPED_TRACE(bf);
    auto p = LAParams::create({.boxes_flow = bf});
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind(), PdfErrorKind::InvalidArgument);
    EXPECT_EQ(p.error().message(), "invalid argument: boxes_flow should be None, or a number between -1 and +1");
  }
}

TEST(LAParams, OtherValuesStoredUnchecked) {
  auto p = LAParams::create({.line_overlap = -1,
                             .char_margin = 0,
                             .line_margin = -0.5,
                             .word_margin = 0,
                             .boxes_flow = std::nullopt,
                             .detect_vertical = true,
                             .all_texts = true});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->line_overlap, -1);
  EXPECT_EQ(p->char_margin, 0);
  EXPECT_EQ(p->line_margin, -0.5);
  EXPECT_EQ(p->word_margin, 0);
  EXPECT_FALSE(p->boxes_flow);
  EXPECT_TRUE(p->detect_vertical);
  EXPECT_TRUE(p->all_texts);
}
