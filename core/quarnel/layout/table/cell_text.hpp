// The text of a set of characters, as a table cell returns it: plain (words
// gathered into lines, lines written one below the other, or as columns for
// horizontal line directions) or layout-preserving (a fixed-pitch picture of
// the cell, 7.25 pt per column and 13 pt per row). Lines holding
// right-to-left script are put into reading order.
//
// The layout picture can be asked for far more blanks than memory holds (a
// cell 10^9 pt wide); it charges every blank and row to the page's work
// budget first and fails when the budget is spent.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/types.hpp"
#include "quarnel/layout/table/work_budget.hpp"

namespace quarnel::table {

std::string extract_text_refs(std::span<const CharObj* const> chars, const TextSettings& settings,
                              const ArenaLookup& arena);
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const ArenaLookup& arena);

Result<std::string> extract_text_layout_refs(std::span<const CharObj* const> chars, const TextSettings& settings,
                                             const BBox& bbox, const ArenaLookup& arena, WorkBudget& budget);
Result<std::string> extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                                      const TextSettings& settings, const BBox& bbox,
                                                      const ArenaLookup& arena, WorkBudget& budget);

bool contains_rtl_script(std::string_view text) noexcept;
// The words of one line (their texts), put into reading order: runs of
// right-to-left words reversed inside, then the order of the runs reversed.
std::vector<std::string_view> reorder_visual_words_for_rtl_line(std::span<const std::string_view> words);
std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir);

}  // namespace quarnel::table
