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

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <iterator>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quarnel/arena/string_key.hpp"
#include "quarnel/layout/lt_curve.hpp"
#include "quarnel/layout/path_paint.hpp"
#include "quarnel/layout/lt_image.hpp"
#include "quarnel/model/state.hpp"
#include "quarnel/utils/matrix.hpp"

namespace quarnel {

struct ArenaItem;
class ArenaLookup;
class LTPage;

// A list of items in painting order, allocated from a memory resource
// (the arena's bump region). Move-only; its destructor is iterative.
//
// Items live in blocks that never move: block b holds kFirstBlock << b items,
// so appending never relocates earlier items and a page that grows to n
// items leaves no discarded copies behind in the arena (a contiguous vector
// doubling inside a bump region would leave about n of them). Indexing is
// constant time.
class ArenaItemList {
  template <bool kConst>
  class Iter;

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ArenaItemList() : ArenaItemList(std::pmr::get_default_resource()) {}
  explicit ArenaItemList(std::pmr::memory_resource* resource) : store_(resource) {}
  ArenaItemList(const ArenaItemList&) = delete;
  ArenaItemList& operator=(const ArenaItemList&) = delete;
  ArenaItemList(ArenaItemList&& other) noexcept : store_(std::move(other.store_)) {}
  ArenaItemList& operator=(ArenaItemList&& other) noexcept;
  ~ArenaItemList();

  void push_back(ArenaItem&& item);
  template <class... Args>
  ArenaItem& emplace_back(Args&&... args);
  // Allocates the blocks that n items need.
  void reserve(std::size_t n);
  void clear() noexcept;

  std::size_t size() const noexcept { return store_.size; }
  bool empty() const noexcept { return store_.size == 0; }
  ArenaItem& operator[](std::size_t i) noexcept;
  const ArenaItem& operator[](std::size_t i) const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  std::pmr::memory_resource* resource() const noexcept { return store_.blocks.get_allocator().resource(); }

 private:
  static constexpr std::size_t kFirstBlock = 8;

  // The blocks and the count of constructed items; destroying a Store
  // destroys its items and returns its blocks (nested figures included, so
  // callers detach those first to stay iterative).
  struct Store {
    std::pmr::vector<ArenaItem*> blocks;
    std::size_t size = 0;

    explicit Store(std::pmr::memory_resource* r) : blocks(r) {}
    Store(Store&& o) noexcept : blocks(std::move(o.blocks)), size(std::exchange(o.size, 0)) { o.blocks.clear(); }
    Store& operator=(Store&&) = delete;
    ~Store() { release(); }

    static std::size_t block_items(std::size_t b) noexcept { return kFirstBlock << b; }
    static std::size_t block_start(std::size_t b) noexcept { return kFirstBlock * ((std::size_t{1} << b) - 1); }
    std::size_t capacity() const noexcept { return block_start(blocks.size()); }
    ArenaItem* slot(std::size_t i) const noexcept;
    void add_block();
    void release() noexcept;
  };

  void dismantle() noexcept;
  Store store_;
};

template <bool kConst>
class ArenaItemList::Iter {
  using List = std::conditional_t<kConst, const ArenaItemList, ArenaItemList>;

 public:
  using iterator_concept = std::random_access_iterator_tag;
  using iterator_category = std::random_access_iterator_tag;
  using value_type = ArenaItem;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<kConst, const ArenaItem*, ArenaItem*>;
  using reference = std::conditional_t<kConst, const ArenaItem&, ArenaItem&>;

  Iter() noexcept = default;
  Iter(List* list, std::size_t i) noexcept : list_(list), i_(i) {}
  operator Iter<true>() const noexcept { return {list_, i_}; }  // NOLINT: implicit

  reference operator*() const noexcept { return (*list_)[i_]; }
  pointer operator->() const noexcept { return &(*list_)[i_]; }
  reference operator[](difference_type n) const noexcept { return *(*this + n); }
  Iter& operator++() noexcept { return ++i_, *this; }
  Iter operator++(int) noexcept { return {list_, i_++}; }
  Iter& operator--() noexcept { return --i_, *this; }
  Iter operator--(int) noexcept { return {list_, i_--}; }
  Iter& operator+=(difference_type n) noexcept { return i_ += static_cast<std::size_t>(n), *this; }
  Iter& operator-=(difference_type n) noexcept { return i_ -= static_cast<std::size_t>(n), *this; }
  friend Iter operator+(Iter it, difference_type n) noexcept { return it += n; }
  friend Iter operator+(difference_type n, Iter it) noexcept { return it += n; }
  friend Iter operator-(Iter it, difference_type n) noexcept { return it -= n; }
  friend difference_type operator-(const Iter& a, const Iter& b) noexcept {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  friend bool operator==(const Iter& a, const Iter& b) noexcept { return a.i_ == b.i_; }
  friend auto operator<=>(const Iter& a, const Iter& b) noexcept { return a.i_ <=> b.i_; }

 private:
  friend class Iter<!kConst>;
  List* list_ = nullptr;
  std::size_t i_ = 0;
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

// The painting record of the arena's shapes: colours as ids of the page's
// colour table.
using ArenaPaint = PathPaint<ColorId>;

struct ArenaLine {
  Point p0{};
  Point p1{};
  ArenaPaint paint;
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
};

struct ArenaRect {
  // The path's first point as (x0, y0) and its third as (x1, y1), in path
  // order: x0 > x1 or y0 > y1 happens, and readers normalise themselves.
  Rect bbox{};
  ArenaPaint paint;
  std::optional<std::int32_t> mcid{};
  OptStringKey tag{};
};

struct ArenaCurve {
  LayoutVector<Point> pts{};
  ArenaPaint paint;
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
  // Builds the item in place: a glyph is recorded with one copy, not three.
  template <class T>
  ArenaItem(std::in_place_type_t<T> type, T&& item) : value(type, std::move(item)) {}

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

inline ArenaItem* ArenaItemList::Store::slot(std::size_t i) const noexcept {
  const auto b = static_cast<std::size_t>(std::bit_width(i / kFirstBlock + 1) - 1);
  return blocks[b] + (i - block_start(b));
}
inline ArenaItem& ArenaItemList::operator[](std::size_t i) noexcept { return *store_.slot(i); }
inline const ArenaItem& ArenaItemList::operator[](std::size_t i) const noexcept { return *store_.slot(i); }

template <class... Args>
ArenaItem& ArenaItemList::emplace_back(Args&&... args) {
  if (store_.size == store_.capacity()) store_.add_block();
  ArenaItem* p = store_.slot(store_.size);
  ::new (static_cast<void*>(p)) ArenaItem(std::forward<Args>(args)...);
  ++store_.size;
  return *p;
}
inline void ArenaItemList::push_back(ArenaItem&& item) { emplace_back(std::move(item)); }
inline ArenaItemList::iterator ArenaItemList::begin() noexcept { return {this, 0}; }
inline ArenaItemList::iterator ArenaItemList::end() noexcept { return {this, store_.size}; }
inline ArenaItemList::const_iterator ArenaItemList::begin() const noexcept { return {this, 0}; }
inline ArenaItemList::const_iterator ArenaItemList::end() const noexcept { return {this, store_.size}; }

}  // namespace quarnel
