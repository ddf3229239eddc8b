// Text lines: a horizontal or vertical run of characters with the " " and
// "\n" annotations the analysis puts between and after them. A line holds its
// own copies of its characters. Its box and tracker are maintained by the
// line-building step of the analysis (or set by the Python layer through
// set_bbox); add_element only appends.
//
// get_text is the concatenation of the elements' texts in visual order (see
// bidi.hpp); a line built by the analysis ends with "\n".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/layout/component.hpp"
#include "quarnel/layout/lt_anno.hpp"
#include "quarnel/layout/lt_char.hpp"

namespace quarnel {

using TextLineElement = std::variant<LTChar, LTAnno>;

// A character's or an annotation's text.
std::string_view element_text(const TextLineElement& e) noexcept;

// The elements' texts concatenated (allocated once), then reordered for
// output line by line and folded where presentation forms occur.
std::string collect_reordered_text(std::span<const TextLineElement> elements);

class LTTextLineHorizontal : public BBoxFromComponent<LTTextLineHorizontal> {
 public:
  LTComponent component;
  double word_margin = 0.0;
  // Right edge of the character most recently added by the line building;
  // the largest finite double while there is none.
  double x1_tracker = kBoundMax;
  LayoutVector<TextLineElement> elements;

  explicit LTTextLineHorizontal(double margin) : word_margin(margin) {}

  void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
  void add_element(LTChar c) { elements.emplace_back(std::in_place_type<LTChar>, std::move(c)); }
  void add_element(LTAnno a) { elements.emplace_back(std::in_place_type<LTAnno>, std::move(a)); }
  void set_bbox(const Rect& r) noexcept { component.set_bbox(r); }
  std::string get_text() const { return collect_reordered_text(elements); }

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTTextLineHorizontal&, const LTTextLineHorizontal&) = default;
};

class LTTextLineVertical : public BBoxFromComponent<LTTextLineVertical> {
 public:
  LTComponent component;
  double word_margin = 0.0;
  // Bottom edge of the character most recently added by the line building;
  // the negated largest finite double while there is none.
  double y0_tracker = -kBoundMax;
  LayoutVector<TextLineElement> elements;

  explicit LTTextLineVertical(double margin) : word_margin(margin) {}

  void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
  void add_element(LTChar c) { elements.emplace_back(std::in_place_type<LTChar>, std::move(c)); }
  void add_element(LTAnno a) { elements.emplace_back(std::in_place_type<LTAnno>, std::move(a)); }
  void set_bbox(const Rect& r) noexcept { component.set_bbox(r); }
  std::string get_text() const { return collect_reordered_text(elements); }

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const LTTextLineVertical&, const LTTextLineVertical&) = default;
};

// Either kind of line, horizontal first.
struct TextLineType : BBoxFromComponent<TextLineType> {
  std::variant<LTTextLineHorizontal, LTTextLineVertical> value;

  TextLineType(LTTextLineHorizontal l) : value(std::move(l)) {}  // NOLINT: implicit
  TextLineType(LTTextLineVertical l) : value(std::move(l)) {}    // NOLINT: implicit

  bool is_vertical() const noexcept { return value.index() == 1; }
  const LayoutVector<TextLineElement>& elements() const noexcept {
    return std::visit([](const auto& l) -> const LayoutVector<TextLineElement>& { return l.elements; }, value);
  }
  std::string get_text() const { return collect_reordered_text(elements()); }

  const LTComponent& bbox_component() const noexcept {
    return std::visit([](const auto& l) -> const LTComponent& { return l.component; }, value);
  }
  friend bool operator==(const TextLineType&, const TextLineType&) = default;
};

}  // namespace quarnel
