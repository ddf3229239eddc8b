// The first two grouping steps of the layout analysis, both working inside
// the run's LayoutArena.
//
// Characters into text lines (group_objects_arena): the characters are
// walked in painting order and each is compared with the one painted just
// before it; aligned neighbours share a line, horizontal or (with
// detect_vertical) vertical. A " " annotation marks a word gap, a "\n" ends
// every line. Every character lands in exactly one line, the characters of a
// line are consecutive in painting order, and lines are returned in creation
// order.
//
// Text lines into text boxes (group_textlines_arena): each line, in input
// order, gathers the lines that strictly overlap its band (its box widened
// across the line direction by the margin, line_margin times its height, or
// its width for a vertical line) and are aligned with it (equal edges or
// centres within that margin, similar height or width); gathered lines are
// merged transitively. The merge order fixes the order of lines inside a box
// (which later sorts keep among equal keys) and boxes are emitted in the
// order of their first line. The result is exactly that of the plain
// pairwise procedure, for much less work. A band is walked on one packed
// R-tree of the lines' boxes. Once a band has held many lines, the lines'
// alignment keys (two edges and the centre, by orientation) are sorted into
// vectors, and a line's neighbours are looked for first among the lines
// whose keys a binary search finds within the margin of its own; only when
// those windows hold many lines is the band walked. The merging runs on
// linked lists and a union-find. A line thus costs about the lines near one
// of its keys, or those of its band when many share its keys, rather than
// the number of lines on the page.
//
// Work budget: lines that share a key and overlap (many copies of one line)
// still make pairs with every other. The pairs looked at and the lines moved
// by the merging are counted (limits.hpp); from the line whose search would
// pass the budget on, lines gather no neighbours: each stays in the box an
// earlier line gathered it into, or makes a box of its own. Every line is
// still in a box and boxes keep the order of their first line.
//
// Neither step fails; NaN geometry only makes comparisons false.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/params.hpp"
#include "quarnel/limits.hpp"

namespace quarnel::analysis {

// The pair tests of two consecutive characters (obj0 painted first).
bool chars_halign(const LTComponent& obj0, const LTComponent& obj1, const LAParams& laparams) noexcept;
bool chars_valign(const LTComponent& obj0, const LTComponent& obj1, const LAParams& laparams) noexcept;

// Adds a character to a line of the matching orientation, with the word-gap
// test first (a " " annotation goes to the store's annotations). Only the
// character's box is read.
void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTComponent& b,
                                       CharId id, double word_margin);
void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTComponent& b,
                                     CharId id, double word_margin);
inline void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c,
                                              CharId id, double word_margin) {
  add_char_to_horizontal_line_arena(annos, line, c.component, id, word_margin);
}
inline void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c,
                                            CharId id, double word_margin) {
  add_char_to_vertical_line_arena(annos, line, c.component, id, word_margin);
}

// Finishes a line with a "\n" annotation.
void analyze_line(std::vector<LTAnno>& annos, std::vector<ArenaTextLine>& lines, LineId id);

// Every line created, in creation order.
std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena);

// The neighbour filter: same orientation, height (width) within tolerance,
// and left, right or centre within tolerance (bottom, top or centre for
// vertical lines); inclusive comparisons, false on NaN.
bool arena_lines_aligned(const LayoutArena& arena, LineId a, LineId b, double tolerance) noexcept;

// Boxes of the given (non-empty) lines, appended to the store; their ids in
// emission order. `budget` is the work the search and merging may spend.
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         std::span<const LineId> line_ids,
                                         std::uint64_t budget = limits::kMaxBoxGroupingWork);

}  // namespace quarnel::analysis
