// Unmaterialized page items: what the layout device records while a page is
// interpreted, in page coordinates (user space after the CTM, y upward).
// Texts are StringKeys and colours ColorIds of the page arena; item lists and
// image colour-space lists are allocated from its bump region, while point
// lists, painted paths and dash arrays are ordinary heap values owned by
// their item. Everything here is valid only until the arena's next reset:
// consumers (materialization, the table side) finish with a page inside the
// same page job, and an ArenaPage must be gone before the reset.
//
// Figures nest as deep as the file's forms; destroying an item list walks
// nested figures with an explicit stack. Items are move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/arena/string_key.hpp"
#include "quarnel/layout/lt_curve.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

struct ArenaItem;
class ArenaLookup;
class LTPage;

// A list of items in painting order, allocated from a memory resource
// (the arena's bump region). Move-only; its destructor is iterative.
class ArenaItemList {
 public:
  using Vector = std::pmr::vector<ArenaItem>;

  ArenaItemList() = default;
  explicit ArenaItemList(std::pmr::memory_resource* resource) : items_(resource) {}
  ArenaItemList(const ArenaItemList&) = delete;
  ArenaItemList& operator=(const ArenaItemList&) = delete;
  ArenaItemList(ArenaItemList&& other) noexcept;
  ArenaItemList& operator=(ArenaItemList&& other) noexcept;
  ~ArenaItemList();

  void push_back(ArenaItem&& item);
  template <class... Args>
  ArenaItem& emplace_back(Args&&... args);
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() noexcept;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  ArenaItem& operator[](std::size_t i) noexcept;
  const ArenaItem& operator[](std::size_t i) const noexcept;
  auto begin() noexcept { return items_.begin(); }
  auto end() noexcept { return items_.end(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  std::pmr::memory_resource* resource() const noexcept { return items_.get_allocator().resource(); }

 private:
  void dismantle() noexcept;
  Vector items_;
};

struct ArenaChar {
  // Bound of the four mapped glyph corners, so x0 <= x1 and y0 <= y1.
  Rect bbox{};
  StringKey text;
  StringKey fontname;
  double size = 0.0;
  bool upright = true;
  // Advance in text space, before the text matrix and the CTM.
  double adv = 0.0;
  Matrix matrix = kMatrixIdentity;
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
  OptStringKey ncs_name{};
  OptStringKey scs_name{};
  ColorId ncolor;
  ColorId scolor;
};

struct ArenaLine {
  double linewidth = 0.0;
  Point p0{};
  Point p1{};
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  ColorId stroking_color;
  ColorId non_stroking_color;
  std::optional<OriginalPath> original_path{};
  std::optional<DashingStyle> dashing_style{};
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
};

struct ArenaRect {
  double linewidth = 0.0;
  // The path's first point as (x0, y0) and its third as (x1, y1), in path
  // order: x0 > x1 or y0 > y1 happens, and readers normalise themselves.
  Rect bbox{};
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  ColorId stroking_color;
  ColorId non_stroking_color;
  std::optional<OriginalPath> original_path{};
  std::optional<DashingStyle> dashing_style{};
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
};

struct ArenaCurve {
  double linewidth = 0.0;
  std::vector<Point> pts{};
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  ColorId stroking_color;
  ColorId non_stroking_color;
  std::optional<OriginalPath> original_path{};
  std::optional<DashingStyle> dashing_style{};
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
};

struct ArenaImage {
  StringKey name;
  // The mapped box of the figure that holds the image.
  Rect bbox{};
  ImageSrcSize srcsize{};
  bool imagemask = false;
  std::int32_t bits = 0;
  // Colour-space names, in the bump region.
  std::pmr::vector<StringKey> colorspace{};
};

struct ArenaFigure {
  StringKey name;
  // The four numbers given to begin_figure, read as (x, y, width, height)
  // in the figure's own space; materialization maps them through matrix.
  Rect bbox{};
  // Figure matrix times the CTM current at begin_figure.
  Matrix matrix = kMatrixIdentity;
  ArenaItemList items{};
};

enum class ArenaItemKind : std::uint8_t { kChar, kLine, kRect, kCurve, kImage, kFigure };

struct ArenaItem {
  std::variant<ArenaChar, ArenaLine, ArenaRect, ArenaCurve, ArenaImage, ArenaFigure> value;

  ArenaItem(ArenaChar c) : value(std::move(c)) {}     // NOLINT: implicit
  ArenaItem(ArenaLine l) : value(std::move(l)) {}     // NOLINT: implicit
  ArenaItem(ArenaRect r) : value(std::move(r)) {}     // NOLINT: implicit
  ArenaItem(ArenaCurve c) : value(std::move(c)) {}    // NOLINT: implicit
  ArenaItem(ArenaImage i) : value(std::move(i)) {}    // NOLINT: implicit
  ArenaItem(ArenaFigure f) : value(std::move(f)) {}   // NOLINT: implicit

  ArenaItemKind kind() const noexcept { return static_cast<ArenaItemKind>(value.index()); }
};

struct ArenaPage {
  std::int32_t pageid = 0;
  // (0, 0, width, height) of the page box in page coordinates.
  Rect bbox{};
  // Always 0: a page rotation is already part of the page matrix.
  double rotate = 0.0;
  ArenaItemList items{};

  // Consumes the page: owned layout objects in painting order, no analysis.
  LTPage materialize(const ArenaLookup& arena) &&;
};

template <class... Args>
ArenaItem& ArenaItemList::emplace_back(Args&&... args) {
  return items_.emplace_back(std::forward<Args>(args)...);
}
inline void ArenaItemList::push_back(ArenaItem&& item) { items_.push_back(std::move(item)); }
inline ArenaItem& ArenaItemList::operator[](std::size_t i) noexcept { return items_[i]; }
inline const ArenaItem& ArenaItemList::operator[](std::size_t i) const noexcept { return items_[i]; }

}  // namespace quarnel
