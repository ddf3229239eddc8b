#include "quarnel/layout/analysis/analyze.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "quarnel/layout/analysis/clustering.hpp"
#include "quarnel/layout/analysis/grouping.hpp"
#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/container.hpp"

namespace quarnel {

namespace analysis {

std::int64_t saturating_trunc_i64(double v) noexcept {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; everything at or above it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void order_boxes_plain(std::vector<TextBoxType>& boxes) {
  for (auto& b : boxes) b.analyze();
  using Key = std::tuple<int, std::int64_t, std::int64_t>;
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TextBoxType& b = boxes[i];
    Key k = b.is_vertical()
                ? Key{0, saturating_trunc_i64(-1000.0 * b.x1()), saturating_trunc_i64(-1000.0 * b.y0())}
                : Key{1, saturating_trunc_i64(-1000.0 * b.y0()), saturating_trunc_i64(1000.0 * b.x0())};
    keyed.emplace_back(k, i);
  }
  // The position as the last key makes the sort stable.
  std::sort(keyed.begin(), keyed.end());
  std::vector<TextBoxType> sorted;
  sorted.reserve(boxes.size());
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(boxes[i]));
  boxes = std::move(sorted);
}

}  // namespace analysis

namespace analysis {

namespace {

// The analysis proper over the characters in `arena` (at least one).
// release() is called once the lines own their characters; the items that
// are not characters are then appended by append_others (other_count of
// them), in painting order.
template <class Release, class AppendOthers>
void analyze_chars(LTLayoutContainer& c, const LAParams& laparams, LTLayoutContainer::TextGroups text_groups,
                   LayoutArena& arena, Release&& release, std::size_t other_count, AppendOthers&& append_others) {
  const std::vector<LineId> all_lines = group_objects_arena(laparams, arena);
  std::vector<LineId> empty_lines;
  std::vector<LineId> text_lines;
  text_lines.reserve(all_lines.size());
  for (const LineId id : all_lines) (arena.line_is_empty(id) ? empty_lines : text_lines).push_back(id);

  const std::vector<BoxId> box_ids = group_textlines_arena(laparams, arena, text_lines);
  // The reading-order plan needs only the boxes' bounds, read from the
  // grouping store before the boxes are built.
  std::optional<std::vector<Rect>> bounds;
  if (laparams.boxes_flow) bounds.emplace(arena.box_bounds(box_ids));
  std::vector<TextBoxType> textboxes = arena.take_boxes(box_ids);
  std::vector<TextLineType> empties = arena.take_lines(empty_lines);
  release();
  LayoutVector<LTItem>& items = c.items;
  items.reserve(textboxes.size() + other_count + empties.size());

  bool ordered = false;
  if (bounds) {
    if (const std::optional<MergePlan> plan =
            plan_textbox_merges(*bounds, grouping_work_budget(), nullptr, grouping_overlap_budget())) {
      LayoutVector<LTTextGroup> grouped = apply_merge_plan(textboxes, *plan);
      IndexAssigner assigner;
      for (LTTextGroup& g : grouped) {
        g.analyze(laparams);
        assigner.run(g);
      }
      const bool keep = text_groups == LTLayoutContainer::TextGroups::kKeep;
      for (LTTextGroup& g : grouped) {
        std::vector<TextBoxType> boxes = keep ? g.take_textboxes_leaving_outlines() : g.take_textboxes();
        for (auto& b : boxes) textboxes.push_back(std::move(b));
      }
      if (keep) c.groups = std::move(grouped);
      std::stable_sort(textboxes.begin(), textboxes.end(),
                       [](const TextBoxType& a, const TextBoxType& b) { return a.index() < b.index(); });
      ordered = true;
    }
  }
  // Without boxes_flow, or when the grouping ran out of its work budget.
  if (!ordered) {
    order_boxes_plain(textboxes);
    // With boxes_flow the boxes are numbered in reading order, 0, 1, 2, ...,
    // whatever ordered them: a page given up on keeps that contract, in the
    // order laid out here (a page holds far fewer than 2^31 boxes).
    if (bounds) {
      for (std::size_t i = 0; i < textboxes.size(); ++i) textboxes[i].set_index(static_cast<std::int32_t>(i));
    }
  }

  for (auto& b : textboxes) items.emplace_back(std::move(b));
  append_others(items);
  for (auto& l : empties) items.emplace_back(std::move(l));
}

}  // namespace

void analyze_from_source(LTLayoutContainer& container, const LAParams& laparams,
                         LTLayoutContainer::TextGroups text_groups, PageSource& source) {
  LayoutArena arena;
  arena.use_source(source);
  if (arena.chars.empty()) {
    container.items.reserve(source.other_count());
    source.append_others(container.items);
    return;
  }
  analyze_chars(
      container, laparams, text_groups, arena, [] {}, source.other_count(),
      [&source](LayoutVector<LTItem>& out) { source.append_others(out); });
}

}  // namespace analysis

void LTLayoutContainer::analyze(const LAParams& laparams, TextGroups text_groups) {
  using namespace analysis;
  // The characters stay in `taken` while the analysis refers to them; the
  // lines move them out at the end.
  LayoutVector<LTItem> taken = std::move(items);
  items.clear();

  LayoutArena arena;
  LayoutVector<LTItem> otherobjs;
  std::size_t char_count = 0;
  for (const LTItem& item : taken) {
    if (std::holds_alternative<LTChar>(item.value)) ++char_count;
  }
  arena.chars.reserve(char_count);
  otherobjs.reserve(taken.size() - char_count);
  for (LTItem& item : taken) {
    if (auto* c = std::get_if<LTChar>(&item.value)) {
      arena.lend_char(*c);
    } else {
      otherobjs.push_back(std::move(item));
    }
  }
  if (arena.chars.empty()) {
    items = std::move(otherobjs);
    return;
  }
  analyze_chars(
      *this, laparams, text_groups, arena, [&taken] { LayoutVector<LTItem>().swap(taken); }, otherobjs.size(),
      [&otherobjs](LayoutVector<LTItem>& out) {
        for (auto& o : otherobjs) out.push_back(std::move(o));
      });
}

}  // namespace quarnel
