// Small builders for the table-side tests: characters interned into a page
// arena, edges and words by their boxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarnel/arena/page_arena.hpp"
#include "quarnel/layout/table/types.hpp"

namespace quarnel::table::testing {

// A character box (x0, top, x1, bottom) with its text interned in `arena`.
inline CharObj make_char(PageArena& arena, std::string_view text, double x0, double top, double x1, double bottom,
                         bool upright = true, double size = 10.0) {
  CharObj c{arena.intern(text)};
  c.x0 = x0;
  c.x1 = x1;
  c.top = top;
  c.bottom = bottom;
  c.doctop = top;
  c.width = x1 - x0;
  c.height = bottom - top;
  c.size = size;
  c.upright = upright;
  return c;
}

// Characters of one line of text, each `w` wide, touching, from x0 on.
inline std::vector<CharObj> line_of(PageArena& arena, std::string_view text, double x0, double top, double w = 5.0,
                                    double h = 10.0) {
  std::vector<CharObj> out;
  for (char ch : text) {
    out.push_back(make_char(arena, std::string(1, ch), x0, top, x0 + w, top + h));
    x0 += w;
  }
  return out;
}

inline EdgeObj hedge(double x0, double x1, double y, std::string_view type = kEdgeLine) {
  return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::kHorizontal, type};
}
inline EdgeObj vedge(double x, double top, double bottom, std::string_view type = kEdgeLine) {
  return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::kVertical, type};
}

inline WordObj make_word(std::string text, double x0, double top, double x1, double bottom) {
  WordObj w;
  w.text = std::move(text);
  w.x0 = x0;
  w.top = top;
  w.x1 = x1;
  w.bottom = bottom;
  w.doctop = top;
  w.width = x1 - x0;
  w.height = bottom - top;
  return w;
}

// A ruled grid: lines at every x of `xs` from ys.front() to ys.back() and at
// every y of `ys` from xs.front() to xs.back().
inline std::vector<EdgeObj> grid_edges(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<EdgeObj> out;
  for (double x : xs) out.push_back(vedge(x, ys.front(), ys.back()));
  for (double y : ys) out.push_back(hedge(xs.front(), xs.back(), y));
  return out;
}

inline PageGeometry page_geometry(double w = 612, double h = 792) {
  PageGeometry g;
  g.page_bbox = {0, 0, w, h};
  g.mediabox = {0, 0, w, h};
  return g;
}

}  // namespace quarnel::table::testing
