// Cells, tables and their text. A cell is the shortest (then narrowest)
// closed rectangle whose top-left corner is an intersection point, closed by
// a point below it and one to its right on its own edges and by an opposite
// corner joined to both. Cells that share a corner point form a table;
// tables of one cell are dropped. A table's rows are its cells grouped by
// top and aligned to the table's columns (the cells' distinct x0), with a
// gap where no cell of the row starts at a column. A character belongs to
// every cell holding its centre, left and top sides included, right and
// bottom sides excluded.
//
// Edges are known by the bits of their box, so twins count once. Every step
// whose cost can outgrow its input charges the page's work budget.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/intersections.hpp"
#include "quarnel/layout/table/types.hpp"
#include "quarnel/layout/table/work_budget.hpp"

namespace quarnel::table {

using CellGroup = std::vector<std::optional<BBox>>;
using TableRows = std::vector<std::vector<std::optional<std::string>>>;

struct Table {
  std::vector<BBox> cells;
  // The union of the cells.
  BBox bbox() const noexcept;
};

// The page's characters ordered once by centre height, shared by all the
// tables of the page.
struct PageChars {
  struct Entry {
    std::size_t index;
    double v_mid;
    double h_mid;
  };
  std::span<const CharObj> chars;
  std::vector<Entry> by_height;

  explicit PageChars(std::span<const CharObj> chars);
};

Result<std::vector<BBox>> intersections_to_cells(const Intersections& found, WorkBudget& budget);
std::vector<Table> cells_to_tables(std::vector<BBox> cells);
Result<std::vector<CellGroup>> table_rows(const Table& table, WorkBudget& budget);

bool char_in_bbox_mid(double h_mid, double v_mid, const BBox& b) noexcept;

// Per cell, the ids of the characters whose centre it holds, ascending. The
// characters are swept once by centre height against the cells spanning it.
Result<std::vector<std::vector<CharId>>> assign_chars_to_cells(std::span<const BBox> cells, const PageChars& page,
                                                              WorkBudget& budget);

Result<TableRows> extract_table(const Table& table, const PageChars& chars, const TextSettings& settings,
                                const ArenaLookup& arena, WorkBudget& budget);

}  // namespace quarnel::table
