// The plain pairwise procedure of grouping text lines into boxes, kept as
// the reference the fast grouping is compared with: every line scans every
// line (two rectangles at a time over a structure-of-arrays copy of the
// boxes) and slots are plain lists merged by copying.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "quarnel/layout/analysis/grouping.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"

namespace quarnel::testing {

// Boxes stored two to an entry, one array per side. With x1 and y1 negated, all four overlap tests
// take the form stored < bound.
struct RectSoA {
  std::vector<std::array<double, 2>> x0, y0, x1, y1;  // x1 and y1 negated
  std::size_t len = 0;

  static RectSoA from_bboxes(std::span<const Rect> boxes) {
    RectSoA s;
    s.len = boxes.size();
    // Rounded up, so three boxes take two pairs and the last slot stays zero.
    const std::size_t pairs = (boxes.size() + 1) / 2;
    s.x0.assign(pairs, {0, 0});
    s.y0.assign(pairs, {0, 0});
    s.x1.assign(pairs, {0, 0});
    s.y1.assign(pairs, {0, 0});
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      s.x0[i / 2][i % 2] = boxes[i][0];
      s.y0[i / 2][i % 2] = boxes[i][1];
      s.x1[i / 2][i % 2] = -boxes[i][2];
      s.y1[i / 2][i % 2] = -boxes[i][3];
    }
    return s;
  }

  // Positions of the boxes that strictly overlap q, in ascending order; boxes that only touch it
  // are left out.
  std::vector<std::size_t> overlap_simd(const Rect& q) const {
    std::vector<std::size_t> out;
    const double nqx0 = -q[0], nqy0 = -q[1];
    for (std::size_t k = 0; k < x0.size(); ++k) {
      unsigned mask = 0;
      for (unsigned s = 0; s < 2; ++s) {
        // A right side of 10 is stored as -10. A query starting at 8 gives -10 < -8, a hit; one
        // starting at 10 gives -10 < -10, a miss.
        const bool hit = (x0[k][s] < q[2]) & (y0[k][s] < q[3]) & (x1[k][s] < nqx0) & (y1[k][s] < nqy0);
        mask |= static_cast<unsigned>(hit) << s;
      }
      for (unsigned s = 0; s < 2; ++s) {
        const std::size_t pos = 2 * k + s;
        // The zero filler of an odd count would match a query reaching across the origin, so
        // positions from len on are dropped.
        if ((mask >> s & 1u) != 0 && pos < len) out.push_back(pos);
      }
    }
    return out;
  }
};

// Keeps the first occurrence of each value, in order. Values must be below n, as they index seen.
inline std::vector<std::size_t> dedup_first(const std::vector<std::size_t>& in, std::size_t n) {
  std::vector<bool> seen(n, false);
  std::vector<std::size_t> out;
  for (const std::size_t p : in) {
    if (seen[p]) continue;
    seen[p] = true;
    out.push_back(p);
  }
  return out;
}

// The boxes as lists of line ids, in emission order.
inline std::vector<std::vector<analysis::LineId>> literal_group_textlines(const LAParams& laparams,
                                                                         const analysis::LayoutArena& arena,
                                                                         std::span<const analysis::LineId> ids) {
  const std::size_t n = ids.size();
  std::vector<std::vector<analysis::LineId>> out;
  if (n == 0) return out;
  std::vector<Rect> boxes;
  for (const auto id : ids) boxes.push_back(arena.line_bbox(id));
  const RectSoA soa = RectSoA::from_bboxes(boxes);
  std::vector<std::optional<std::size_t>> line_to_box_id(n);
  // Indexed by slot. An empty optional marks a slot whose lines have moved into a later one.
  std::vector<std::optional<std::vector<std::size_t>>> box_contents;
  std::size_t next_slot = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool vertical = arena.line_is_vertical(ids[i]);
    // The reach grows with the line's own thickness: margin 0.5 and height 10 widen the search by
    // 5 above and below. Vertical lines search sideways instead.
    const double d = laparams.line_margin * (vertical ? arena.line_width(ids[i]) : arena.line_height(ids[i]));
    const Rect& b = boxes[i];
    const Rect search = vertical ? Rect{b[0] - d, b[1], b[2] + d, b[3]} : Rect{b[0], b[1] - d, b[2], b[3] + d};
    // The line itself goes in first, so it gets a slot even when its box is empty and the search
    // cannot find it. The duplicate from a normal search is removed by dedup_first.
    std::vector<std::size_t> members{i};
    for (const std::size_t j : soa.overlap_simd(search)) {
      if (!analysis::arena_lines_aligned(arena, ids[i], ids[j], d)) continue;
      members.push_back(j);
      // A neighbour brings along everything in its slot. The slot is then emptied, so a second
      // neighbour from it adds only itself.
      if (line_to_box_id[j] && box_contents[*line_to_box_id[j]]) {
        auto& c = *box_contents[*line_to_box_id[j]];
        members.insert(members.end(), c.begin(), c.end());
        box_contents[*line_to_box_id[j]].reset();
      }
    }
    const auto unique = dedup_first(members, n);
    // next_slot advances together with box_contents, which keeps the slot number equal to its
    // index there.
    const std::size_t slot = next_slot++;
    for (const std::size_t p : unique) line_to_box_id[p] = slot;
    box_contents.emplace_back(unique);
  }
  std::vector<bool> emitted(box_contents.size(), false);
  // Boxes come out in the order of their first line in ids, not in the order their slots were
  // made.
  for (std::size_t p = 0; p < n; ++p) {
    if (!line_to_box_id[p] || emitted[*line_to_box_id[p]]) continue;
    emitted[*line_to_box_id[p]] = true;
    if (!box_contents[*line_to_box_id[p]]) continue;
    const auto unique = dedup_first(*box_contents[*line_to_box_id[p]], n);
    if (unique.empty()) continue;
    std::vector<analysis::LineId> box;
    for (const std::size_t q : unique) box.push_back(ids[q]);
    out.push_back(std::move(box));
  }
  return out;
}

}  // namespace quarnel::testing
