// The table search of one page: the edges of each axis from the caller's
// explicit lines and the chosen strategy, merged and length-filtered, then
// intersections, cells and tables, and the cell texts. A page whose search
// would outgrow the per-page work budget fails with an error naming the
// limit; nothing else fails.
#pragma once

#include <span>
#include <vector>

#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/error.hpp"
#include "quarnel/layout/table/grid.hpp"
#include "quarnel/layout/table/types.hpp"
#include "quarnel/layout/table/work_budget.hpp"

namespace quarnel::table {

class TableFinder {
 public:
  // The finder reads the arena; it must not outlive it.
  TableFinder(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const PageGeometry& geom,
              TableSettings settings, const ArenaLookup& arena);

  // The merged, length-filtered edges of both axes.
  std::vector<EdgeObj> get_edges() const;
  Result<std::vector<Table>> find_tables(WorkBudget& budget) const;

  const std::vector<CharObj>& chars() const noexcept { return chars_; }
  const BBox& page_bbox() const noexcept { return page_bbox_; }

 private:
  BBox page_bbox_;
  std::vector<CharObj> chars_;
  std::vector<EdgeObj> edges_;
  TableSettings settings_;
  const ArenaLookup* arena_;
};

// The page's tables as rows of optional cell texts; with force_crop only the
// tables overlapping the page box with positive area.
Result<std::vector<TableRows>> extract_tables_from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                                           const PageGeometry& geom, const TableSettings& settings,
                                                           const ArenaLookup& arena);

std::vector<WordObj> extract_words_from_objects(std::span<const CharObj> chars, const TextSettings& settings,
                                                const ArenaLookup& arena);

}  // namespace quarnel::table
