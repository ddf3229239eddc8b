#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quarnel/layout/analysis/spatial_tree.hpp"

using namespace quarnel;
using namespace quarnel::analysis;

namespace {

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// n unit boxes in a row along x (so every node is wider than tall).
std::vector<TreeElem> row(std::size_t n) {
  std::vector<TreeElem> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * 2;
    out.push_back({{x, 0, x + 1, 1}, i});
  }
  return out;
}

std::vector<std::size_t> elems(const SpatialNode& n) { return {n.element_indices.begin(), n.element_indices.end()}; }

}  // namespace

TEST(SpatialTree, EightElementsMakeOneLeaf) {
  // Reverse x order: a leaf keeps the incoming order, it is not sorted.
  auto e = row(8);
  std::reverse(e.begin(), e.end());
  for (std::size_t i = 0; i < e.size(); ++i) e[i].id = i;
  std::vector<SpatialNode> arena;
  EXPECT_EQ(SpatialNode::build(e, arena), 0u);
  ASSERT_EQ(arena.size(), 1u);
  EXPECT_TRUE(arena[0].is_leaf());
  EXPECT_EQ(arena[0].count, 8u);
  EXPECT_EQ(elems(arena[0]), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SpatialTree, NineElementsSplitFourAndFiveInPreOrder) {
  auto e = row(9);
  std::reverse(e.begin(), e.end());  // element 0 is rightmost
  std::vector<SpatialNode> arena;
  SpatialNode::build(e, arena);
  ASSERT_EQ(arena.size(), 3u);
  EXPECT_FALSE(arena[0].is_leaf());
  EXPECT_EQ(arena[0].left_child, 1u);
  EXPECT_EQ(arena[0].right_child, 2u);
  EXPECT_EQ(arena[0].count, 9u);
  EXPECT_EQ(elems(arena[1]), (std::vector<std::size_t>{8, 7, 6, 5}));
  EXPECT_EQ(elems(arena[2]), (std::vector<std::size_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(arena[1].stats.min_py_id, 0u);  // ids run the other way
  EXPECT_EQ(arena[1].stats.second_min_py_id, 1u);
}

TEST(SpatialTree, SplitAxisAndTies) {
  struct Case {
    const char* name;
    std::vector<TreeElem> elems;
    std::vector<std::size_t> left;
  };
  // Nine boxes whose union is square: split by x centre.
  std::vector<TreeElem> square;
  for (std::size_t i = 0; i < 9; ++i) {
    const double x = static_cast<double>(8 - i);
    square.push_back({{x, static_cast<double>(i), x + 1, static_cast<double>(i) + 1}, i});
  }
  // Taller than wide: split by y centre.
  std::vector<TreeElem> tall;
  for (std::size_t i = 0; i < 9; ++i) {
    const double y = static_cast<double>(8 - i) * 3;
    tall.push_back({{static_cast<double>(i % 2), y, static_cast<double>(i % 2) + 1, y + 1}, i});
  }
  // Identical centres: list order decides.
  std::vector<TreeElem> same;
  for (std::size_t i = 0; i < 9; ++i) same.push_back({{0, 0, 2, 1}, i});
  const Case cases[] = {
      {"square splits by x", square, {8, 7, 6, 5}},
      {"tall splits by y", tall, {8, 7, 6, 5}},
      {"equal centres keep list order", same, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SpatialNode> arena;
    SpatialNode::build(c.elems, arena);
    ASSERT_EQ(arena.size(), 3u);
    EXPECT_EQ(elems(arena[1]), c.left);
  }
}

TEST(SpatialTree, StatsIds) {
  const NodeStats one = NodeStats::from_bbox_and_id({0, 0, 2, 3}, 7);
  EXPECT_EQ(one.min_py_id, 7u);
  EXPECT_EQ(one.second_min_py_id, kNoId);
  EXPECT_EQ(one.max_area, 6);
  const NodeStats two = NodeStats::merge(one, NodeStats::from_bbox_and_id({5, 5, 6, 6}, 3));
  EXPECT_EQ(two.min_py_id, 3u);
  EXPECT_EQ(two.second_min_py_id, 7u);
  EXPECT_EQ(two.bbox, (Rect{0, 0, 6, 6}));
  EXPECT_EQ(two.min_w, 1);
  EXPECT_EQ(two.min_h, 1);
  EXPECT_EQ(two.max_area, 6);
}

TEST(SpatialTree, DynamicBuildMergesChildStats) {
  const auto e = row(20);
  const DynamicSpatialTree t = DynamicSpatialTree::build(e);
  EXPECT_EQ(t.root, 0u);
  EXPECT_EQ(t.parents[0], kNoNode);
  for (std::size_t p = 0; p < t.nodes.size(); ++p) {
    const SpatialNode& n = t.nodes[p];
    if (n.is_leaf()) {
      for (const std::size_t el : n.element_indices) EXPECT_EQ(t.elem_leaf[el], p);
      continue;
    }
    EXPECT_EQ(t.parents[n.left_child], p);
    EXPECT_EQ(t.parents[n.right_child], p);
    EXPECT_EQ(n.stats, NodeStats::merge(t.nodes[n.left_child].stats, t.nodes[n.right_child].stats));
  }
  for (std::size_t el = 0; el < e.size(); ++el) EXPECT_TRUE(t.contains_elem(0, el));
}

TEST(SpatialTree, InsertIntoEmptyTree) {
  DynamicSpatialTree t;
  std::vector<TreeElem> e = {{{0, 0, 1, 1}, 0}};
  EXPECT_EQ(t.insert(0, e[0].bbox, 0, e), 0u);
  EXPECT_EQ(t.root, 0u);
  EXPECT_EQ(t.nodes[0].count, 1u);
  EXPECT_TRUE(t.contains_elem(0, 0));
}

TEST(SpatialTree, InsertTiesDescendLeft) {
  // Two leaves side by side; a box far above both grows each by the same area.
  std::vector<TreeElem> e;
  for (std::size_t i = 0; i < 10; ++i) {
    const double x = i < 5 ? static_cast<double>(i) : static_cast<double>(i) + 5;
    e.push_back({{x, 0, x + 1, 1}, i});
  }
  DynamicSpatialTree t = DynamicSpatialTree::build(e);
  ASSERT_EQ(t.nodes.size(), 3u);
  EXPECT_EQ(bbox_expand_area(t.nodes[1].stats.bbox, {5, 100, 10, 101}),
            bbox_expand_area(t.nodes[2].stats.bbox, {5, 100, 10, 101}));
  e.push_back({{5, 100, 10, 101}, 10});
  EXPECT_EQ(t.insert(10, e[10].bbox, 10, e), 1u);
}

TEST(SpatialTree, InsertSplitsAFullLeaf) {
  auto e = row(8);
  DynamicSpatialTree t = DynamicSpatialTree::build(e);
  e.push_back({{-10, 0, -9, 1}, 8});
  const std::size_t leaf = t.insert(8, e[8].bbox, 8, e);
  ASSERT_EQ(t.nodes.size(), 3u);
  EXPECT_FALSE(t.nodes[0].is_leaf());
  EXPECT_EQ(t.nodes[0].count, 9u);
  EXPECT_EQ(elems(t.nodes[1]), (std::vector<std::size_t>{8, 0, 1, 2}));
  EXPECT_EQ(elems(t.nodes[2]), (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(leaf, 1u);
  for (std::size_t el = 0; el < 9; ++el) {
    EXPECT_EQ(t.elem_leaf[el], el <= 2 || el == 8 ? 1u : 2u);
    EXPECT_TRUE(t.contains_elem(0, el));
    EXPECT_EQ(t.contains_elem(1, el), el <= 2 || el == 8);
  }
  EXPECT_EQ(t.nodes[0].stats.bbox, (Rect{-10, 0, 15, 1}));
}

TEST(SpatialTree, InsertUpdatesEveryAncestor) {
  auto e = row(40);
  DynamicSpatialTree t = DynamicSpatialTree::build(e);
  for (std::size_t k = 40; k < 200; ++k) {
    const double x = static_cast<double>(k % 37) * 2.5, y = static_cast<double>(k) * 0.25;
    e.push_back({{x, y, x + 3, y + 1}, k});
    const std::size_t before = t.nodes[t.root].count;
    const std::size_t leaf = t.insert(k, e[k].bbox, k, e);
    EXPECT_EQ(t.nodes[t.root].count, before + 1);
    EXPECT_TRUE(t.nodes[leaf].is_leaf());
    for (std::size_t p = leaf; p != kNoNode; p = t.parents[p]) {
      const Rect& b = t.nodes[p].stats.bbox;
      EXPECT_TRUE(b[0] <= e[k].bbox[0] && b[1] <= e[k].bbox[1] && b[2] >= e[k].bbox[2] && b[3] >= e[k].bbox[3]);
      EXPECT_TRUE(t.contains_elem(p, k));
    }
  }
}
