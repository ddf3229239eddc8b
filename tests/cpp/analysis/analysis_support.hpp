// Small builders shared by the analysis tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/layout_chars.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/container.hpp"

namespace quarnel::testing {

// A line of the store with the given box and one character "x" (so it is
// not empty unless its box is).
inline analysis::LineId push_line(analysis::LayoutArena& arena, Rect bbox, bool vertical = false) {
  const analysis::CharId c = arena.push_char(make_char("x", bbox));
  auto line = vertical ? analysis::ArenaTextLine::make_vertical(0.1) : analysis::ArenaTextLine::horizontal(0.1);
  line.component = LTComponent::from_bbox(bbox);
  line.elements.push_back(analysis::ArenaElem::character(c));
  return arena.push_line(std::move(line));
}

// The text of every element of a line, one string per element.
inline std::vector<std::string> element_texts(const TextLineType& line) {
  std::vector<std::string> out;
  for (const auto& e : line.elements()) out.emplace_back(element_text(e));
  return out;
}

}  // namespace quarnel::testing
