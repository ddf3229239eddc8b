// Deep trees must be built, copied, compared, walked and destroyed without
// recursion on the C++ stack. Each test runs on a thread with a small stack,
// so a recursive walk over these depths would overflow it.
#include <gtest/gtest.h>

#include "support/layout_chars.hpp"
#include "support/small_stack.hpp"
#include "quarnel/layout/container.hpp"

using namespace quarnel;

namespace {

using quarnel::testing::run_with_small_stack;

LTTextBoxHorizontal small_box(double y) {
  LTTextBoxHorizontal b;
  b.component = {0, y, 10, y + 1};
  return b;
}

LTChar ch(std::string_view text) { return quarnel::testing::make_char(text, {0, 0, 1, 1}, "F"); }

constexpr int kGroupDepth = 200000;
constexpr int kFigureDepth = 10000;

}  // namespace

TEST(DeepStructures, TextGroupChain) {
  run_with_small_stack([] {
    // Each level holds the level below and one box of its own.
    LTTextGroup chain({small_box(0)}, false);
    for (int i = 1; i <= kGroupDepth; ++i) {
      LayoutVector<TextGroupElement> elems;
      elems.emplace_back(std::move(chain));
      elems.emplace_back(small_box(i));
      chain = LTTextGroup(std::move(elems), false);
    }
    EXPECT_EQ(chain.bbox(), (Rect{0, 0, 10, kGroupDepth + 1}));

    LTTextGroup copy = chain;
    EXPECT_TRUE(copy == chain);

    // Change the deepest box of the copy only.
    LTTextGroup* g = &copy;
    while (g->elements[0].group() != nullptr) g = g->elements[0].group();
    g->elements[0].box()->set_index(42);
    EXPECT_FALSE(copy == chain);

    chain.analyze(LAParams{});
    IndexAssigner assigner;
    assigner.run(chain);
    EXPECT_EQ(assigner.index, kGroupDepth + 1);
    const auto boxes = chain.collect_textboxes();
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(kGroupDepth + 1));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].index() != static_cast<std::int32_t>(i)) {
        ADD_FAILURE() << "box " << i << " has index " << boxes[i].index();
        break;
      }
    }
    // Both trees are destroyed here, iteratively.
  });
}

TEST(DeepStructures, FigureNesting) {
  run_with_small_stack([] {
    LTFigure fig("f0", {0, 0, 1, 1}, kMatrixIdentity);
    fig.add(ch("deep"));
    for (int i = 1; i <= kFigureDepth; ++i) {
      LTFigure outer("f", {0, 0, 1, 1}, kMatrixIdentity);
      outer.add(ch("x"));
      outer.add(std::move(fig));
      fig = std::move(outer);
    }
    LTPage page(1, {0, 0, 612, 792}, 0);
    page.add(std::move(fig));

    LTPage copy = page;
    EXPECT_TRUE(copy == page);
    LTItem item_copy = page.items()[0];
    EXPECT_TRUE(item_copy == page.items()[0]);

    LTFigure* f = copy.container.items[0].figure();
    int depth = 0;
    while (f->items().size() == 2) {
      f = f->container.items[1].figure();
      ++depth;
    }
    EXPECT_EQ(depth, kFigureDepth);
    EXPECT_EQ(std::get<LTChar>(f->items()[0].value).text, "deep");
    std::get<LTChar>(f->container.items[0].value).text = "changed";
    EXPECT_FALSE(copy == page);

    // A page nested in an item list goes the same way.
    LTItem as_item(std::move(copy));
    LTItem second = as_item;
    EXPECT_TRUE(second == as_item);
  });
}
