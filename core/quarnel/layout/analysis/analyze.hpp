// The layout analysis driver, LTLayoutContainer::analyze (declared in
// container.hpp): a finished page's characters become text lines, the lines
// text boxes, and the boxes are put into reading order, either by a fixed
// geometric key or, with boxes_flow, through the hierarchy of text groups.
// The page's items are then, in this order: the boxes in reading order,
// every other item in painting order, the lines without visible text. With
// boxes_flow the boxes carry their reading index 0, 1, 2, ... in item order,
// also when the grouping gives up (limits.hpp) and they are laid out as
// without boxes_flow, with no groups.
//
// Figures inside the page are not analysed. Nothing fails: NaN and infinite
// coordinates only steer comparisons, which stay consistent.
#pragma once

#include <cstdint>
#include <vector>

#include "quarnel/layout/analysis/layout_arena.hpp"
#include "quarnel/layout/container.hpp"
#include "quarnel/layout/text_box.hpp"

namespace quarnel::analysis {

// A page still held by its producer: its characters come from the
// CharSource side (built once, straight into their lines), every other item
// is built when the analysis places it, after the boxes. This spares the
// page's characters and shapes a first home in an item list they would only
// be moved out of.
class PageSource : public CharSource {
 public:
  // Every item that is not a character, built and appended in painting
  // order.
  virtual std::size_t other_count() const noexcept = 0;
  virtual void append_others(LayoutVector<LTItem>& out) = 0;

 protected:
  ~PageSource() = default;
};

// The analysis of a container whose items are still empty, with the items
// taken from `source`; the result is exactly what LTLayoutContainer::analyze
// gives for the same items in painting order.
void analyze_from_source(LTLayoutContainer& container, const LAParams& laparams,
                         LTLayoutContainer::TextGroups text_groups, PageSource& source);

// Truncation toward zero, saturating at the ends of the signed 64-bit range;
// NaN gives 0.
std::int64_t saturating_trunc_i64(double v) noexcept;

// The order without boxes_flow: each box's lines sorted by the box, then the
// boxes stably by (vertical first; then -1000·x1, -1000·y0 for vertical
// boxes, -1000·y0, 1000·x0 for horizontal ones, each truncated to an
// integer).
void order_boxes_plain(std::vector<TextBoxType>& boxes);

}  // namespace quarnel::analysis
