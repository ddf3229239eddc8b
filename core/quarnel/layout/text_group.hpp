// Text groups: the nodes of a page's reading-order hierarchy, built by the
// hierarchical grouping of text boxes when boxes_flow is set. A group owns
// its elements (text boxes and subgroups) outright.
//
// Trees can be as deep as the page has boxes, so nothing here recurses on the
// C++ stack: copying, comparing, destroying, ordering (analyze), numbering
// (IndexAssigner) and collecting the boxes all keep explicit stacks, and a
// chain of hundreds of thousands of groups is safe on any thread.
//
// Reading order: analyze sorts every box's lines and every group's elements
// by group_order_key, which boxes_flow weighs between left-to-right and
// top-to-bottom; IndexAssigner::run then numbers the boxes depth-first, and
// collect_textboxes returns copies of them in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/layout/params.hpp"
#include "quarnel/layout/text_box.hpp"

namespace quarnel {

class LTTextGroup;

// Position key of an element inside a group, sorted ascending; bf is the
// boxes_flow value. For a horizontal group (1 - bf)·x0 - (1 + bf)·(y0 + y1),
// for a vertical one -(1 + bf)·(x0 + x1) - (1 - bf)·y1, each evaluated as one
// fused multiply-add of the first product onto the separately rounded second
// term, so the order is the same on every machine.
double group_order_key(const Rect& bbox, double bf, bool vertical) noexcept;

// Strict weak order for ascending keys: smaller first, NaN after every
// number, NaNs equal among themselves.
inline bool ascending_nan_last(double a, double b) noexcept {
  return !std::isnan(a) && (std::isnan(b) || a < b);
}

// A box or an owned subgroup, box first. Copies are deep.
class TextGroupElement : public BBoxFromComponent<TextGroupElement> {
 public:
  std::variant<TextBoxType, std::unique_ptr<LTTextGroup>> value;

  TextGroupElement(TextBoxType box) : value(std::move(box)) {}                      // NOLINT: implicit
  TextGroupElement(LTTextBoxHorizontal box) : value(TextBoxType(std::move(box))) {}  // NOLINT: implicit
  TextGroupElement(LTTextBoxVertical box) : value(TextBoxType(std::move(box))) {}    // NOLINT: implicit
  TextGroupElement(LTTextGroup group);                                              // NOLINT: implicit
  TextGroupElement(std::unique_ptr<LTTextGroup> group) : value(std::move(group)) {}  // NOLINT: implicit
  TextGroupElement(const TextGroupElement& other);
  TextGroupElement(TextGroupElement&&) noexcept = default;
  TextGroupElement& operator=(const TextGroupElement& other);
  TextGroupElement& operator=(TextGroupElement&&) noexcept = default;
  ~TextGroupElement();

  TextBoxType* box() noexcept { return std::get_if<TextBoxType>(&value); }
  const TextBoxType* box() const noexcept { return std::get_if<TextBoxType>(&value); }
  // Null for a box (and for an element whose group was moved away).
  LTTextGroup* group() noexcept;
  const LTTextGroup* group() const noexcept;

  // A vertical box, or a group whose vertical flag is set.
  bool is_vertical() const noexcept;

  const LTComponent& bbox_component() const noexcept;
  friend bool operator==(const TextGroupElement& a, const TextGroupElement& b);
};

class LTTextGroup : public BBoxFromComponent<LTTextGroup>, public LayoutStorageNode {
 public:
  LTComponent component;
  LayoutVector<TextGroupElement> elements;
  // Ordered top to bottom, right to left.
  bool vertical = false;

  // The box is the union of the elements' boxes (NaN ignored); no elements
  // keep the start box.
  LTTextGroup(LayoutVector<TextGroupElement> elements, bool vertical);
  LTTextGroup(const LTTextGroup& other);
  LTTextGroup(LTTextGroup&&) noexcept = default;
  LTTextGroup& operator=(const LTTextGroup& other);
  LTTextGroup& operator=(LTTextGroup&&) noexcept;
  ~LTTextGroup();

  bool is_vertical() const noexcept { return vertical; }

  // Sorts the lines of every box of the tree and the elements of every group
  // (stable, ascending group_order_key; boxes_flow absent counts as 0.5).
  void analyze(const LAParams& laparams);

  // Copies of the tree's boxes, depth-first in the current element order.
  std::vector<TextBoxType> collect_textboxes() const;
  // The boxes themselves, in the same order, moved out; the tree keeps its
  // groups but their box elements are left empty. For callers that only
  // need the boxes in reading order.
  std::vector<TextBoxType> take_textboxes();
  // The boxes moved out in the same order, each leaving in the tree a box of
  // its kind with its bounds and index but no lines: what the converters
  // draw of the hierarchy, without a second copy of every character.
  std::vector<TextBoxType> take_textboxes_leaving_outlines();

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTTextGroup& a, const LTTextGroup& b);

 private:
  struct ShallowTag {};
  // Same box and flag, no elements: one step of an iterative copy.
  LTTextGroup(ShallowTag, const LTTextGroup& other) : component(other.component), vertical(other.vertical) {}
  void dismantle() noexcept;
};

// Numbers the boxes of group trees depth-first, pre-order, continuing from
// tree to tree when one assigner serves a whole page.
struct IndexAssigner {
  std::int32_t index = 0;

  void run(LTTextGroup& group);
};

inline LTTextGroup* TextGroupElement::group() noexcept {
  auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&value);
  return p ? p->get() : nullptr;
}
inline const LTTextGroup* TextGroupElement::group() const noexcept {
  const auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&value);
  return p ? p->get() : nullptr;
}

}  // namespace quarnel
