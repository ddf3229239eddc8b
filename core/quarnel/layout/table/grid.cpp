/*
 * Turns the meeting points of a page's edges into cells, cells into tables, and a table into rows
 * of text. intersections_to_cells searches down and right from each point for the nearest closed
 * rectangle, and cells_to_tables joins cells through their shared corners. extract_table then
 * works on one table: it lays out the grid with table_rows, hands out characters with
 * assign_chars_to_cells and builds each cell's text. Functions that take the work budget charge it
 * as they go and end with its error once a charge is refused.
 */
#include "quarnel/layout/table/grid.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <numeric>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quarnel/layout/table/cell_text.hpp"
#include "quarnel/utils/min_max.hpp"

namespace quarnel::table {

namespace {

using PointIndex = boost::unordered_flat_map<PointKey, std::uint32_t, PointKeyHash>;

// Per point, the dense ids of the distinct edge boxes (of one orientation)
// through it, sorted, in flat storage.
struct EdgeLists {
  // Starts with a single 0 so that of(p) can read both offs[p] and offs[p + 1]. Lists of 2, 0 and
  // 1 ids give 0, 2, 2, 3, and the second list is empty.
  std::vector<std::uint32_t> offs{0};
  std::vector<std::uint32_t> ids;
  std::size_t edge_count = 0;

  std::span<const std::uint32_t> of(std::size_t p) const noexcept {
    return std::span(ids).subspan(offs[p], offs[p + 1] - offs[p]);
  }
};

// Ids are handed out in order of first meeting over all points, so one id means the same box at
// every point and can index an array of edge_count entries. Vertical and horizontal ids come from
// separate calls and must not be mixed.
EdgeLists edge_ids_per_point(const Intersections& found, bool vertical) {
  boost::unordered_flat_map<BBoxKey, std::uint32_t, BBoxKeyHash> ids;
  EdgeLists out;
  const auto& store = vertical ? found.store.v : found.store.h;
  out.ids.reserve(vertical ? found.v_ids.size() : found.h_ids.size());
  for (std::size_t p = 0; p < found.points.size(); ++p) {
    const std::size_t begin = out.ids.size();
    for (std::uint32_t e : vertical ? found.v_of(p) : found.h_of(p)) {
      // A known box keeps its id, and a new one gets the current map size, so the ids stay dense.
      auto [it, fresh] = ids.try_emplace(store[e].key(), static_cast<std::uint32_t>(ids.size()));
      out.ids.push_back(it->second);
    }
    const auto first = out.ids.begin() + static_cast<std::ptrdiff_t>(begin);
    // A point's pairs repeat an edge for each partner it meets: two verticals crossing two
    // horizontals at one point give four pairs, and vertical ids such as 0 0 1 1 shrink to 0 1.
    // Only the tail from begin is touched, since earlier points' lists are finished.
    std::sort(first, out.ids.end());
    out.ids.erase(std::unique(first, out.ids.end()), out.ids.end());
    out.offs.push_back(static_cast<std::uint32_t>(out.ids.size()));
  }
  out.edge_count = ids.size();
  return out;
}

// True when two sorted id lists share an element.
bool lists_intersect(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept {
  // Both lists must be sorted: the smaller head can't occur further on in the other list, so it is
  // skipped. Each step moves one index, which bounds the work by the two lengths together.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j])
      ++i;
    else
      ++j;
  }
  return false;
}

// The points after p on p's edges, nearest first, each once: a merge of the
// edges' sorted point lists from just after p.
class Candidates {
 public:
  // Places one cursor on each edge just past p. With points at 10, 20 and 30 and p at 20, the
  // search lands on position 1 and the cursor starts at 2. The lists must be sorted by coord, and
  // both must outlive this object, which keeps only pointers and a reference to them.
  Candidates(std::span<const std::uint32_t> edges, const std::vector<std::vector<std::uint32_t>>& edge_points,
             const std::vector<double>& coord, std::uint32_t p)
      : coord_(coord) {
    const double c = coord[p];
    for (std::uint32_t e : edges) {
      const auto& list = edge_points[e];
      auto it = std::lower_bound(list.begin(), list.end(), c,
                                 [&](std::uint32_t q, double v) { return total_less(coord[q], v); });
      if (it != list.end() && total_equal(coord[*it], c)) cursors_.push_back({&list, static_cast<std::size_t>(it - list.begin()) + 1});
    }
  }

  // The next candidate, or nothing; `cost` grows by the cursors looked at.
  std::optional<std::uint32_t> next(std::uint64_t& cost) {
    for (;;) {
      // The added 1 makes a call without cursors cost something too, and a skipped duplicate pays
      // again for its extra round.
      cost += cursors_.size() + 1;
      Cursor* best = nullptr;
      for (Cursor& c : cursors_) {
        if (c.pos == c.list->size()) continue;
        if (!best || total_less(coord_[(*c.list)[c.pos]], coord_[(*best->list)[best->pos]])) best = &c;
      }
      if (!best) return std::nullopt;
      const std::uint32_t q = (*best->list)[best->pos++];
      // All these edges run through p in one direction, so equal coordinates mean the same point.
      // Copies from several edges therefore come out back to back, and remembering the last one is
      // enough to drop them.
      if (last_ && *last_ == q) continue;
      last_ = q;
      return q;
    }
  }

 private:
  struct Cursor {
    const std::vector<std::uint32_t>* list;
    std::size_t pos;
  };
  const std::vector<double>& coord_;
  std::vector<Cursor> cursors_;
  std::optional<std::uint32_t> last_;
};

}  // namespace

BBox Table::bbox() const noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The inverted infinite box lets the first cell set the sides. A table without cells returns
  // this box as it is.
  BBox b{inf, inf, -inf, -inf};
  for (const BBox& c : cells) {
    b.x0 = fmin_of(b.x0, c.x0);
    b.top = fmin_of(b.top, c.top);
    b.x1 = fmax_of(b.x1, c.x1);
    b.bottom = fmax_of(b.bottom, c.bottom);
  }
  return b;
}

// From each point p, the points below are tried nearest first, and for each of them the points to
// the right nearest first. The first rectangle with all four sides joined ends the search, so a
// point gives at most one cell. With p at (0, 0), a point at (0, 20) and points at (50, 0) and
// (100, 0), a missing corner at (50, 20) moves the search on to (100, 20), which may give the cell
// (0, 0, 100, 20).
Result<std::vector<BBox>> intersections_to_cells(const Intersections& found, WorkBudget& budget) {
  std::vector<BBox> cells;
  const auto& pts = found.points;
  // Points are numbered with 32 bits from here on, so a larger count is refused before the cast
  // could cut it.
  if (pts.size() > UINT32_MAX) return fail(budget.error());
  const auto n = static_cast<std::uint32_t>(pts.size());
  PointIndex index;
  index.reserve(n);
  std::vector<double> xs(n), ys(n);
  for (std::uint32_t p = 0; p < n; ++p) {
    index.emplace(pts[p], p);
    xs[p] = pts[p].x;
    ys[p] = pts[p].y;
  }
  const EdgeLists pv = edge_ids_per_point(found, true);
  const EdgeLists ph = edge_ids_per_point(found, false);
  // Points arrive sorted by (x, y): a vertical edge's points (one x) come by
  // y and a horizontal edge's points (one y) by x, already in order.
  std::vector<std::vector<std::uint32_t>> on_v(pv.edge_count), on_h(ph.edge_count);
  for (std::uint32_t p = 0; p < n; ++p) {
    for (std::uint32_t e : pv.of(p)) on_v[e].push_back(p);
    for (std::uint32_t e : ph.of(p)) on_h[e].push_back(p);
  }
  // Candidates finds p in these lists by binary search and merges them, so their order along the
  // edge is a precondition there.
  for (auto& l : on_v)
    std::stable_sort(l.begin(), l.end(), [&](std::uint32_t a, std::uint32_t b) { return total_less(ys[a], ys[b]); });
  for (auto& l : on_h)
    std::stable_sort(l.begin(), l.end(), [&](std::uint32_t a, std::uint32_t b) { return total_less(xs[a], xs[b]); });

  // Two points are joined when they lie on one edge: a vertical one if their x agree, otherwise a
  // horizontal one if their y agree. Points differing in both are never joined. The cost added is
  // the upper bound of the steps lists_intersect can take.
  auto connects = [&](std::uint32_t a, std::uint32_t b, std::uint64_t& cost) {
    if (total_equal(xs[a], xs[b])) {
      cost += pv.of(a).size() + pv.of(b).size();
      return lists_intersect(pv.of(a), pv.of(b));
    }
    if (total_equal(ys[a], ys[b])) {
      cost += ph.of(a).size() + ph.of(b).size();
      return lists_intersect(ph.of(a), ph.of(b));
    }
    return false;
  };

  std::vector<std::uint32_t> right;
  for (std::uint32_t p = 0; p < n; ++p) {
    std::uint64_t cost = 0;
    Candidates below(pv.of(p), on_v, ys, p);
    Candidates right_gen(ph.of(p), on_h, xs, p);
    right.clear();
    bool right_done = false;
    bool closed = false;
    while (!closed) {
      const auto b = below.next(cost);
      if (!b) break;
      if (!connects(p, *b, cost)) continue;
      // Right candidates are produced as far as needed and kept for later b.
      for (std::size_t k = 0; !closed; ++k) {
        // Past the kept points a new one is pulled from right_gen, which can only move forward.
        // The next b starts again at k = 0 and replays the kept ones first.
        if (k == right.size()) {
          if (right_done) break;
          const auto r = right_gen.next(cost);
          if (!r) {
            right_done = true;
            break;
          }
          right.push_back(*r);
        }
        const std::uint32_t r = right[k];
        // Cost is gathered locally and charged once it passes 65536, inside the innermost loop
        // too, so that one point with very many candidates can't run far beyond the budget.
        if (++cost > (std::uint64_t{1} << 16)) {
          if (!budget.charge(cost)) return fail(budget.error());
          cost = 0;
        }
        if (!connects(p, r, cost)) continue;
        // The fourth corner takes its x from r and its y from b. It must be a meeting point
        // itself, not merely a place where the two lines would cross.
        const auto c = index.find(PointKey{xs[r], ys[*b]});
        if (c == index.end()) continue;
        // The first test closes the right side through a shared vertical edge, the second the
        // bottom through a shared horizontal edge.
        if (!connects(c->second, r, cost) || !connects(c->second, *b, cost)) continue;
        cells.push_back(BBox{xs[p], ys[p], xs[r], ys[*b]});
        closed = true;
      }
      // With no point at all to the right of p, no lower b can close a cell either, so the
      // remaining ones are not tried.
      if (right_done && right.empty()) break;
      if (cost > (std::uint64_t{1} << 16)) {
        if (!budget.charge(cost)) return fail(budget.error());
        cost = 0;
      }
    }
    // Settles what is left below the lump size. It is at least 1, since the first call to
    // below.next always costs something.
    if (!budget.charge(cost)) return fail(budget.error());
  }
  return cells;
}

// Tables are the groups of cells linked by chains of shared corners, found by a breadth-first
// walk. Touching along part of a side doesn't link two cells unless a corner coincides.
std::vector<Table> cells_to_tables(std::vector<BBox> cells) {
  std::vector<Table> tables;
  if (cells.empty()) return tables;
  auto corners = [](const BBox& b) {
    return std::array<PointKey, 4>{PointKey{b.x0, b.top}, PointKey{b.x0, b.bottom}, PointKey{b.x1, b.top},
                                   PointKey{b.x1, b.bottom}};
  };
  // Corners get dense ids; each corner's cells sit in one flat list.
  boost::unordered_flat_map<PointKey, std::uint32_t, PointKeyHash> corner_id;
  corner_id.reserve(cells.size() * 2);
  // Cell i owns the entries i * 4 to i * 4 + 3, so an entry's position divided by 4 gives back its
  // cell.
  std::vector<std::uint32_t> cell_corners(cells.size() * 4);
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const auto cs = corners(cells[i]);
    for (std::size_t k = 0; k < 4; ++k)
      cell_corners[i * 4 + k] =
          corner_id.try_emplace(cs[k], static_cast<std::uint32_t>(corner_id.size())).first->second;
  }
  std::vector<std::uint32_t> start_of(corner_id.size() + 1, 0);
  // Counts are kept one place to the right so that the running sum turns them into start
  // positions. Corners with 2, 1 and 3 cells give 0 2 1 3 and then 0 2 3 6: the cell of corner 1
  // sits at members[2].
  for (std::uint32_t c : cell_corners) ++start_of[c + 1];
  for (std::size_t c = 1; c < start_of.size(); ++c) start_of[c] += start_of[c - 1];
  std::vector<std::uint32_t> members(cell_corners.size());
  {
    // The write positions advance in a copy, because the walk below still needs start_of
    // unchanged.
    std::vector<std::uint32_t> fill(start_of.begin(), start_of.end() - 1);
    for (std::size_t k = 0; k < cell_corners.size(); ++k)
      members[fill[cell_corners[k]]++] = static_cast<std::uint32_t>(k / 4);
  }
  std::vector<char> visited(cells.size(), 0);
  std::vector<char> corner_done(corner_id.size(), 0);
  std::vector<std::vector<std::uint32_t>> groups;
  std::deque<std::uint32_t> queue;
  for (std::uint32_t start = 0; start < cells.size(); ++start) {
    if (visited[start]) continue;
    auto& group = groups.emplace_back();
    visited[start] = 1;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::uint32_t cur = queue.front();
      queue.pop_front();
      group.push_back(cur);
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint32_t c = cell_corners[cur * 4 + k];
        // Every cell of a walked corner is visited: walking it again finds
        // nothing, so it is walked once (keeps shared corners linear).
        if (corner_done[c]) continue;
        corner_done[c] = 1;
        // Cells are marked when queued, not when taken out, so a cell reached through several
        // corners enters the queue once.
        for (std::uint32_t m = start_of[c]; m < start_of[c + 1]; ++m)
          if (!visited[members[m]]) visited[members[m]] = 1, queue.push_back(members[m]);
      }
    }
  }
  // Holds a pointer into groups, which must not grow or move while keyed is in use.
  struct Keyed {
    double top, x0;
    std::vector<std::uint32_t>* group;
  };
  std::vector<Keyed> keyed;
  for (auto& g : groups) {
    // The group is ranked by its topmost cell, and by the leftmost of those on a tie.
    std::uint32_t best = g.front();
    for (std::uint32_t c : g) {
      const BBox& a = cells[c];
      const BBox& b = cells[best];
      if (total_less(a.top, b.top) || (total_equal(a.top, b.top) && total_less(a.x0, b.x0))) best = c;
    }
    keyed.push_back({cells[best].top, cells[best].x0, &g});
  }
  // Orders the tables from top to bottom, then from left to right. Inside a table the cells stay
  // in walk order, which is why table_rows sorts them itself.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (auto c = total_cmp(a.top, b.top); c != 0) return c < 0;
    return total_less(a.x0, b.x0);
  });
  for (const Keyed& k : keyed) {
    if (k.group->size() == 1) continue;
    Table& t = tables.emplace_back();
    t.cells.reserve(k.group->size());
    for (std::uint32_t c : *k.group) t.cells.push_back(cells[c]);
  }
  return tables;
}

// Cells at (x0, top) = (0, 10), (50, 10) and (50, 30) give the columns 0 and 50, a full first row,
// and a second row with a gap followed by the last cell.
Result<std::vector<CellGroup>> table_rows(const Table& table, WorkBudget& budget) {
  std::vector<CellGroup> rows;
  if (table.cells.empty()) return rows;
  std::vector<BBox> sorted = table.cells;
  std::stable_sort(sorted.begin(), sorted.end(), [](const BBox& a, const BBox& b) {
    if (auto c = total_cmp(a.top, b.top); c != 0) return c < 0;
    return total_less(a.x0, b.x0);
  });
  std::vector<double> xs;
  for (const BBox& c : table.cells) xs.push_back(c.x0);
  std::sort(xs.begin(), xs.end(), total_less);
  std::size_t kept = xs.empty() ? 0 : 1;
  // Packs the distinct values to the front in place: 0 0 50 50 80 becomes 0 50 80 with kept at 3.
  for (std::size_t i = 1; i < xs.size(); ++i)
    if (!(xs[i] - xs[kept - 1] == 0.0)) xs[kept++] = xs[i];
  xs.resize(kept);
  constexpr double eps = std::numeric_limits<double>::epsilon();
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) in sorted
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Each cell is compared with the one before it in the sorted order, not with the first of its
    // row. From 1 upward different doubles lie at least epsilon apart, so there only equal tops
    // share a row. The negated test makes a NaN top open a new row.
    if (i == 0 || !(std::abs(sorted[i].top - sorted[i - 1].top) < eps))
      spans.emplace_back(i, i + 1);
    else
      spans.back().second = i + 1;
  }
  // The grid holds rows times columns, which can far exceed the cell count: 1000 cells with no
  // common top or x0 need 1,000,000 slots. It is therefore charged before it is allocated, and the
  // product saturates instead of wrapping.
  const std::uint64_t slots = spans.size() > UINT64_MAX / std::max<std::size_t>(xs.size(), 1)
                                  ? UINT64_MAX
                                  : static_cast<std::uint64_t>(spans.size()) * xs.size();
  if (!budget.charge(slots)) return fail(budget.error());
  boost::unordered_flat_map<std::uint64_t, std::size_t> by_x;
  rows.reserve(spans.size());
  for (const auto& [b, e] : spans) {
    by_x.clear();
    // canonical_bits gives +0 and -0 one key, so both find the same column. If two cells of a row
    // share an x0, the later one in sorted order is kept.
    for (std::size_t i = b; i < e; ++i) by_x[canonical_bits(sorted[i].x0)] = i;
    CellGroup& row = rows.emplace_back(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k)
      if (auto it = by_x.find(canonical_bits(xs[k])); it != by_x.end()) row[k] = sorted[it->second];
  }
  return rows;
}

// With cells from 0 to 50 and from 50 to 100, a centre at 50 falls in the second alone, so
// neighbours don't share a character. A NaN centre is in no cell.
bool char_in_bbox_mid(double h_mid, double v_mid, const BBox& b) noexcept {
  return b.x0 <= h_mid && h_mid < b.x1 && b.top <= v_mid && v_mid < b.bottom;
}

// An entry keeps the character's position in cs, so the sort by height loses no identity. Only a
// view of cs is stored, so the characters must outlive this object.
PageChars::PageChars(std::span<const CharObj> cs) : chars(cs) {
  by_height.reserve(cs.size());
  for (std::size_t i = 0; i < cs.size(); ++i)
    by_height.push_back({i, (cs[i].top + cs[i].bottom) * 0.5, (cs[i].x0 + cs[i].x1) * 0.5});
  std::stable_sort(by_height.begin(), by_height.end(),
                   [](const Entry& a, const Entry& b) { return total_less(a.v_mid, b.v_mid); });
}

// Cells enter and leave the active list as the characters go by in height order. The list only
// narrows the choice, and char_in_bbox_mid decides.
Result<std::vector<std::vector<CharId>>> assign_chars_to_cells(std::span<const BBox> cells, const PageChars& page,
                                                              WorkBudget& budget) {
  struct CellEvent {
    double y;
    std::size_t id;
    bool remove;
  };
  std::vector<CellEvent> events;
  events.reserve(cells.size() * 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    events.push_back({cells[i].top, i, false});
    events.push_back({cells[i].bottom, i, true});
  }
  std::sort(events.begin(), events.end(), [](const CellEvent& a, const CellEvent& b) {
    if (auto c = total_cmp(a.y, b.y); c != 0) return c < 0;
    // Additions go first at equal height, so a cell of zero height is entered and taken out again.
    // The other way round, its removal would find nothing and it would stay active to the end.
    if (a.remove != b.remove) return !a.remove;
    return a.id < b.id;
  });
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> active;
  std::vector<std::size_t> active_pos(cells.size(), kNone);
  std::vector<std::vector<CharId>> members(cells.size());
  std::size_t next_event = 0;
  std::uint64_t cost = 0;
  for (const PageChars::Entry& ch : page.by_height) {
    // Applies events at exactly the character's height as well: a cell starting there is already
    // in and one ending there already out, in line with the half-open test.
    while (next_event < events.size() && !total_less(ch.v_mid, events[next_event].y)) {
      const CellEvent& ev = events[next_event++];
      if (!ev.remove) {
        active_pos[ev.id] = active.size();
        active.push_back(ev.id);
      } else if (const std::size_t pos = active_pos[ev.id]; pos != kNone) {
        // The last entry fills the hole. If the removed cell is itself the last, the second line
        // rewrites its own position, so the reset to kNone has to come after.
        active[pos] = active.back();
        active_pos[active[pos]] = pos;
        active.pop_back();
        active_pos[ev.id] = kNone;
      }
    }
    cost += active.size() + 1;
    if (cost > (std::uint64_t{1} << 16)) {
      if (!budget.charge(cost)) return fail(budget.error());
      cost = 0;
    }
    for (std::size_t id : active)
      if (char_in_bbox_mid(ch.h_mid, ch.v_mid, cells[id])) members[id].push_back(ch.index);
  }
  if (!budget.charge(cost)) return fail(budget.error());
  // Ids were added in order of height, so they must be sorted to come out ascending.
  for (auto& ids : members) std::sort(ids.begin(), ids.end());
  return members;
}

Result<TableRows> extract_table(const Table& table, const PageChars& page, const TextSettings& settings,
                                const ArenaLookup& arena, WorkBudget& budget) {
  auto rows = table_rows(table, budget);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<BBox> cells;
  // Mirrors the rows, holding for each slot the cell's position in the flat list, or nothing for a
  // gap. That lets one sweep serve the whole table.
  std::vector<std::vector<std::optional<std::size_t>>> grid;
  for (const CellGroup& row : *rows) {
    auto& g = grid.emplace_back();
    g.reserve(row.size());
    for (const auto& c : row) {
      if (c) {
        g.emplace_back(cells.size());
        cells.push_back(*c);
      } else {
        g.emplace_back();
      }
    }
  }
  auto assigned = assign_chars_to_cells(cells, page, budget);
  if (!assigned) return fail(std::move(assigned.error()));
  auto& members = *assigned;
  TableRows out;
  out.reserve(grid.size());
  for (const auto& g : grid) {
    auto& row = out.emplace_back();
    row.reserve(g.size());
    for (const auto& id : g) {
      // A gap stays without a value, while a cell without characters gives an empty string, so
      // callers can tell the two apart.
      if (!id) {
        row.emplace_back();
        continue;
      }
      auto& ids = members[*id];
      if (ids.empty()) {
        row.emplace_back(std::string{});
        continue;
      }
      // Layout text also depends on the cell's box, spends budget and can fail the whole table.
      if (settings.layout) {
        auto text = extract_text_from_char_ids_layout(page.chars, ids, settings, cells[*id], arena, budget);
        if (!text) return fail(std::move(text.error()));
        row.emplace_back(std::move(*text));
      } else {
        row.emplace_back(extract_text_from_char_ids(page.chars, ids, settings, arena));
      }
    }
  }
  return out;
}

}  // namespace quarnel::table
