// Text boxes: lines joined by the analysis, horizontal or vertical, with the
// box's position in reading order (index, -1 until numbered). add widens the
// box to enclose the line (NaN coordinates ignored) and appends it; analyze
// sorts the lines into reading order, stably: horizontal boxes by descending
// top edge (y1), vertical boxes by descending right edge (x1), a NaN key
// after every number. get_text concatenates the lines' texts in their
// current order; it does not sort.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "quarnel/layout/page_memory.hpp"
#include "quarnel/layout/text_line.hpp"

namespace quarnel {

// Strict weak order for descending keys: larger first, NaN after every
// number, NaNs equal among themselves.
inline bool descending_nan_last(double a, double b) noexcept {
  return !std::isnan(a) && (std::isnan(b) || a > b);
}

template <class Line>
class BasicTextBox : public BBoxFromComponent<BasicTextBox<Line>> {
 public:
  static constexpr bool kVertical = std::is_same_v<Line, LTTextLineVertical>;

  LTComponent component;
  LayoutVector<Line> lines;
  std::int32_t index = -1;

  BasicTextBox() = default;

  void add(Line line) {
    component.include(line.bbox());
    lines.push_back(std::move(line));
  }

  void analyze() {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
      if constexpr (kVertical) {
        return descending_nan_last(a.component.x1, b.component.x1);
      } else {
        return descending_nan_last(a.component.y1, b.component.y1);
      }
    });
  }

  std::string get_text() const {
    std::string out;
    for (const Line& l : lines) out += l.get_text();
    return out;
  }

  const LTComponent& bbox_component() const noexcept { return component; }
  friend bool operator==(const BasicTextBox&, const BasicTextBox&) = default;
};

using LTTextBoxHorizontal = BasicTextBox<LTTextLineHorizontal>;
using LTTextBoxVertical = BasicTextBox<LTTextLineVertical>;

// Either kind of box, horizontal first.
struct TextBoxType : BBoxFromComponent<TextBoxType> {
  std::variant<LTTextBoxHorizontal, LTTextBoxVertical> value;

  TextBoxType(LTTextBoxHorizontal b) : value(std::move(b)) {}  // NOLINT: implicit
  TextBoxType(LTTextBoxVertical b) : value(std::move(b)) {}    // NOLINT: implicit

  bool is_vertical() const noexcept { return value.index() == 1; }
  std::int32_t index() const noexcept {
    return std::visit([](const auto& b) { return b.index; }, value);
  }
  void set_index(std::int32_t i) noexcept {
    std::visit([i](auto& b) { b.index = i; }, value);
  }
  void analyze() {
    std::visit([](auto& b) { b.analyze(); }, value);
  }
  std::string get_text() const {
    return std::visit([](const auto& b) { return b.get_text(); }, value);
  }

  const LTComponent& bbox_component() const noexcept {
    return std::visit([](const auto& b) -> const LTComponent& { return b.component; }, value);
  }
  friend bool operator==(const TextBoxType&, const TextBoxType&) = default;
};

}  // namespace quarnel
