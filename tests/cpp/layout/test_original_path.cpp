#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "quarnel/layout/original_path.hpp"

using namespace quarnel;

namespace {

std::vector<std::pair<char, std::vector<Point>>> segments(const OriginalPath& path) {
  std::vector<std::pair<char, std::vector<Point>>> out;
  for (const auto& [letter, points] : path) out.emplace_back(letter, std::vector<Point>(points.begin(), points.end()));
  return out;
}

}  // namespace

TEST(OriginalPath, ReadsBackItsOperatorsInOrder) {
  const std::vector<std::pair<char, std::vector<Point>>> want = {
      {'m', {{0, 0}}}, {'c', {{1, 1}, {2, 2}, {3, 0}}}, {'h', {}}, {'m', {{5, 5}}}, {'l', {{6, 6}}}};
  OriginalPath built;
  for (const auto& [letter, points] : want) {
    built.add_op(letter);
    for (const Point& p : points) built.push_point(p);
  }
  const OriginalPath listed{{'m', {{0, 0}}}, {'c', {{1, 1}, {2, 2}, {3, 0}}}, {'h', {}}, {'m', {{5, 5}}}, {'l', {{6, 6}}}};
  EXPECT_EQ(segments(built), want);
  EXPECT_EQ(segments(listed), want);
  EXPECT_EQ(built, listed);
  ASSERT_EQ(built.size(), 5u);
  EXPECT_EQ(built[2].first, 'h');
  EXPECT_TRUE(built[2].second.empty());
  EXPECT_TRUE(OriginalPath().empty());
}

TEST(OriginalPath, EqualityTellsWhichOperatorOwnsAPoint) {
  struct Case {
    const char* name;
    OriginalPath a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same", {{'m', {{0, 0}}}, {'l', {{1, 1}}}}, {{'m', {{0, 0}}}, {'l', {{1, 1}}}}, true},
      {"point moved to the next operator", {{'m', {{0, 0}, {1, 1}}}, {'l', {}}}, {{'m', {{0, 0}}}, {'l', {{1, 1}}}}, false},
      {"other letter", {{'m', {{0, 0}}}, {'l', {{1, 1}}}}, {{'m', {{0, 0}}}, {'c', {{1, 1}}}}, false},
      {"one operator more", {{'m', {{0, 0}}}}, {{'m', {{0, 0}}}, {'h', {}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}
