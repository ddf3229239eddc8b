// LTItem: one layout object of any kind, as containers hold them. Variants
// in this order: Char, Anno, Curve, Line, Rect, Image, TextLine, TextBox,
// Figure, Page (kind() gives the number). Figures and pages are owned through
// a pointer; copying an item copies its whole subtree.
//
// Figures nest as deep as the file's forms do, so copying, comparing and
// destroying never recurse on the C++ stack (the containers keep explicit
// stacks; see container.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "quarnel/layout/lt_anno.hpp"
#include "quarnel/layout/lt_char.hpp"
#include "quarnel/layout/lt_curve.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/layout/lt_line.hpp"
#include "quarnel/layout/lt_rect.hpp"
#include "quarnel/layout/text_box.hpp"
#include "quarnel/layout/text_line.hpp"

namespace quarnel {

class LTFigure;
class LTPage;
class LTLayoutContainer;

enum class LTItemKind : std::uint8_t { kChar, kAnno, kCurve, kLine, kRect, kImage, kTextLine, kTextBox, kFigure, kPage };

class LTItem {
 public:
  using Variant = std::variant<LTChar, LTAnno, LTCurve, LTLine, LTRect, LTImage, TextLineType, TextBoxType,
                               std::unique_ptr<LTFigure>, std::unique_ptr<LTPage>>;
  Variant value;

  // Characters are the bulk of every page: taken by reference so that
  // building an item moves a character once.
  LTItem(const LTChar& c) : value(c) {}                                           // NOLINT: implicit
  LTItem(LTChar&& c) : value(std::move(c)) {}                                     // NOLINT: implicit
  LTItem(LTAnno a) : value(std::move(a)) {}                                       // NOLINT: implicit
  LTItem(LTCurve c) : value(std::move(c)) {}                                      // NOLINT: implicit
  LTItem(LTLine l) : value(std::move(l)) {}                                       // NOLINT: implicit
  LTItem(LTRect r) : value(std::move(r)) {}                                       // NOLINT: implicit
  LTItem(LTImage i) : value(std::move(i)) {}                                      // NOLINT: implicit
  LTItem(TextLineType l) : value(std::move(l)) {}                                 // NOLINT: implicit
  LTItem(LTTextLineHorizontal l) : value(TextLineType(std::move(l))) {}           // NOLINT: implicit
  LTItem(LTTextLineVertical l) : value(TextLineType(std::move(l))) {}             // NOLINT: implicit
  LTItem(TextBoxType b) : value(std::move(b)) {}                                  // NOLINT: implicit
  LTItem(LTTextBoxHorizontal b) : value(TextBoxType(std::move(b))) {}             // NOLINT: implicit
  LTItem(LTTextBoxVertical b) : value(TextBoxType(std::move(b))) {}               // NOLINT: implicit
  LTItem(std::unique_ptr<LTFigure> f);                                             // NOLINT: implicit
  LTItem(std::unique_ptr<LTPage> p);                                               // NOLINT: implicit
  LTItem(LTFigure f);                                                              // NOLINT: implicit
  LTItem(LTPage p);                                                                // NOLINT: implicit
  LTItem(const LTItem& other);
  LTItem(LTItem&&) noexcept = default;
  LTItem& operator=(const LTItem& other);
  LTItem& operator=(LTItem&& other) noexcept;
  ~LTItem();

  LTItemKind kind() const noexcept { return static_cast<LTItemKind>(value.index()); }

  // Null unless the item is a figure (or a page).
  LTFigure* figure() noexcept;
  const LTFigure* figure() const noexcept;
  LTPage* page() noexcept;
  const LTPage* page() const noexcept;
  // The container of a figure or page item, else null.
  LTLayoutContainer* nested_container() noexcept;
  const LTLayoutContainer* nested_container() const noexcept;

  friend bool operator==(const LTItem& a, const LTItem& b);
};

}  // namespace quarnel

// LTFigure and LTPage complete the item type: whoever includes this header
// gets them too.
#include "quarnel/layout/container.hpp"  // IWYU pragma: export
