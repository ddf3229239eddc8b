// The device splits a path into subpaths with a hand scan. The rule it
// implements is "every non-overlapping match of m[^m]+ in the operator
// letters, left to right"; this test keeps that rule as a regular
// expression and compares both on random paths.
#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.hpp"

namespace quarnel {
namespace {

struct Flat {
  ArenaItemKind kind;
  std::vector<double> numbers;
  friend bool operator==(const Flat&, const Flat&) = default;
};

// Everything geometric of the recorded items, in order.
std::vector<Flat> flatten(const ArenaItemList& items) {
  std::vector<Flat> out;
  for (const ArenaItem& it : items) {
    Flat f{it.kind(), {}};
    const OriginalPath* path = nullptr;
    if (const auto* l = std::get_if<ArenaLine>(&it.value)) {
      f.numbers = {l->p0[0], l->p0[1], l->p1[0], l->p1[1]};
      path = l->paint.original_path ? &*l->paint.original_path : nullptr;
    } else if (const auto* r = std::get_if<ArenaRect>(&it.value)) {
      f.numbers = {r->bbox[0], r->bbox[1], r->bbox[2], r->bbox[3]};
      path = r->paint.original_path ? &*r->paint.original_path : nullptr;
    } else if (const auto* c = std::get_if<ArenaCurve>(&it.value)) {
      for (const Point& p : c->pts) f.numbers.insert(f.numbers.end(), {p[0], p[1]});
      path = c->paint.original_path ? &*c->paint.original_path : nullptr;
    }
    if (path != nullptr) {
      for (const auto& [letter, pts] : *path) {
        f.numbers.push_back(static_cast<double>(letter));
        for (const Point& p : pts) f.numbers.insert(f.numbers.end(), {p[0], p[1]});
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

TEST(SubpathDifferential, HandScanMatchesTheRegularExpression) {
  std::mt19937_64 rng(77);
  const std::regex subpath("m[^m]+");
  // Few distinct coordinates, so that closing and alignment happen often.
  auto coord = [&] { return static_cast<double>(rng() % 4) * 10.0; };
  const PDFGraphicState gs;
  std::size_t items_compared = 0;
  for (int n = 0; n < 10000; ++n) {
    std::vector<PathSegment> segs;
    const int len = static_cast<int>(rng() % 12) + 1;
    // Mostly paths that start with a move, as painted paths do.
    if (rng() % 8 != 0) segs.push_back(PathSegment::move_to(coord(), coord()));
    for (int i = 0; i < len; ++i) {
      switch (rng() % 6) {
        case 0: segs.push_back(PathSegment::move_to(coord(), coord())); break;
        case 1:
        case 2:
        case 3: segs.push_back(PathSegment::line_to(coord(), coord())); break;
        case 4:
          segs.push_back(PathSegment::curve_to(coord(), coord(), coord(), coord(), coord(), coord()));
          break;
        default: segs.push_back(PathSegment::close_path()); break;
      }
    }
    const std::vector<PathOp> ops = device::detail::path_segments_to_path_ops(segs);
    std::string shape;
    for (const PathOp& op : ops) shape.push_back(op.letter);

    testing::AnalyzerRig fast;
    fast.analyzer.set_ctm(Matrix{1, 0, 0, -1, 5, 700});
    fast.analyzer.paint_path(gs, true, false, false, ops);

    testing::AnalyzerRig literal;
    literal.analyzer.set_ctm(Matrix{1, 0, 0, -1, 5, 700});
    if (!shape.empty() && shape[0] == 'm') {
      if (std::count(shape.begin(), shape.end(), 'm') == 1) {
        literal.analyzer.paint_path(gs, true, false, false, ops);
      } else {
        for (auto it = std::sregex_iterator(shape.begin(), shape.end(), subpath); it != std::sregex_iterator(); ++it) {
          const auto pos = static_cast<std::size_t>(it->position());
          const auto count = static_cast<std::size_t>(it->length());
          const std::vector<PathOp> part(ops.begin() + static_cast<std::ptrdiff_t>(pos),
                                         ops.begin() + static_cast<std::ptrdiff_t>(pos + count));
          literal.analyzer.paint_path(gs, true, false, false, part);
        }
      }
    }
    const ArenaPage a = fast.finish();
    const ArenaPage b = literal.finish();
    const auto fa = flatten(a.items);
    ASSERT_EQ(fa, flatten(b.items)) << "shape " << shape;
    items_compared += fa.size();
  }
  EXPECT_GT(items_compared, 10000u);
}

}  // namespace
}  // namespace quarnel
