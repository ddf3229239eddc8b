// LayoutArena: the private working store of one layout analysis run. The
// driver lends it a page's characters where they lie, or names a source that
// builds them (CharTable); the line and box grouping steps work on small
// integer ids into its flat lists; owned text lines and boxes are built from
// it once the grouping is done. The store lives for one analysis of a page
// and is touched by one thread only.
//
// Ids are positions in the lists, which only grow, so an id handed out stays
// valid until the store is dropped. An out-of-range id is a fault of the
// analysis itself, never of page input.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "quarnel/layout/component.hpp"
#include "quarnel/layout/lt_anno.hpp"
#include "quarnel/layout/lt_char.hpp"
#include "quarnel/layout/text_box.hpp"
#include "quarnel/layout/text_line.hpp"

namespace quarnel::analysis {

using CharId = std::size_t;
using AnnoId = std::size_t;
using LineId = std::size_t;
using BoxId = std::size_t;

// One element of a line: a stored character or a stored annotation.
struct ArenaElem {
  std::size_t id = 0;
  bool is_anno = false;

  static constexpr ArenaElem character(CharId c) noexcept { return {c, false}; }
  static constexpr ArenaElem anno(AnnoId a) noexcept { return {a, true}; }
  friend constexpr bool operator==(const ArenaElem&, const ArenaElem&) = default;
};

// A text line under construction, horizontal or vertical. The tracker is
// the x1 (horizontal) or y0 (vertical) of the character added last; while
// the line has none it holds the empty value of its orientation.
struct ArenaTextLine {
  bool vertical = false;
  LTComponent component;
  double word_margin = 0.0;
  double tracker = kBoundMax;
  std::vector<ArenaElem> elements;

  static constexpr double empty_tracker(bool is_vertical) noexcept { return is_vertical ? -kBoundMax : kBoundMax; }
  static ArenaTextLine horizontal(double margin) { return {false, {}, margin, kBoundMax, {}}; }
  static ArenaTextLine make_vertical(double margin) { return {true, {}, margin, -kBoundMax, {}}; }
};

// The lines of one box, in the box's line order; all of the box's own
// orientation.
struct ArenaTextBox {
  bool vertical = false;
  std::vector<LineId> lines;
};

// Where the characters of a deferred table come from: a producer that
// builds each character only when its line takes it, so a page's characters
// are built once, straight into their lines (the layout device hands its
// recorded glyphs over this way). Ids are the producer's positions.
class CharSource {
 public:
  // The box of every character, by id; read while the lines are grouped.
  virtual std::span<const LTComponent> components() const noexcept = 0;
  virtual std::string_view text(CharId id) const = 0;
  // The character itself; asked for once per id when the lines take their
  // characters (and again for each copy the const functions make).
  virtual LTChar make(CharId id) = 0;

 protected:
  ~CharSource() = default;
};

// The characters being grouped, by id. The analysis driver lends the
// characters of the page's item list, which stay where they are until the
// lines take them (no copy of the page's characters is made); a caller may
// also hand characters over, which the table then owns, or name a source
// that builds them on demand. Not copyable: ids refer to storage the table
// does not always own.
class CharTable {
 public:
  CharTable() = default;
  CharTable(const CharTable&) = delete;
  CharTable& operator=(const CharTable&) = delete;
  CharTable(CharTable&&) noexcept = default;
  CharTable& operator=(CharTable&&) noexcept = default;

  // Lent or owned characters only (not with a source).
  LTChar& operator[](CharId id) noexcept { return *ptrs_[id]; }
  const LTChar& operator[](CharId id) const noexcept { return *ptrs_[id]; }

  const LTComponent& component(CharId id) const noexcept {
    return source_ != nullptr ? source_comps_[id] : ptrs_[id]->component;
  }
  std::string_view text(CharId id) const {
    return source_ != nullptr ? source_->text(id) : std::string_view(ptrs_[id]->text);
  }
  bool has_source() const noexcept { return source_ != nullptr; }
  // A new character from the source.
  LTChar make(CharId id) const { return source_->make(id); }

  std::size_t size() const noexcept { return source_ != nullptr ? source_comps_.size() : ptrs_.size(); }
  bool empty() const noexcept { return size() == 0; }
  void reserve(std::size_t n) { ptrs_.reserve(n); }

 private:
  friend class LayoutArena;
  std::vector<LTChar*> ptrs_;
  std::deque<LTChar> owned_;  // stable addresses as it grows
  CharSource* source_ = nullptr;
  std::span<const LTComponent> source_comps_;
};

class LayoutArena {
 public:
  CharTable chars;
  std::vector<LTAnno> annos;
  std::vector<ArenaTextLine> lines;
  std::vector<ArenaTextBox> boxes;

  LayoutArena() = default;

  // The store owns the character from now on.
  CharId push_char(LTChar c) {
    chars.owned_.push_back(std::move(c));
    chars.ptrs_.push_back(&chars.owned_.back());
    return chars.ptrs_.size() - 1;
  }
  // The caller keeps the character alive, unmoved, while the store is used;
  // take_lines and take_boxes move it out of the caller's storage.
  CharId lend_char(LTChar& c) {
    chars.ptrs_.push_back(&c);
    return chars.ptrs_.size() - 1;
  }
  // Every character comes from the source, ids 0 to its count - 1; the
  // source outlives the store. Only on a store without characters.
  void use_source(CharSource& source) {
    chars.source_ = &source;
    chars.source_comps_ = source.components();
  }
  AnnoId push_anno(std::string_view text) {
    annos.emplace_back(text);
    return annos.size() - 1;
  }
  LineId push_line(ArenaTextLine line) {
    lines.push_back(std::move(line));
    return lines.size() - 1;
  }
  BoxId push_box(ArenaTextBox box) {
    boxes.push_back(std::move(box));
    return boxes.size() - 1;
  }

  Rect line_bbox(LineId id) const noexcept { return lines[id].component.bbox(); }
  double line_width(LineId id) const noexcept { return lines[id].component.width(); }
  double line_height(LineId id) const noexcept { return lines[id].component.height(); }
  bool line_is_vertical(LineId id) const noexcept { return lines[id].vertical; }

  // Empty: width or height at most 0 (NaN does not count), or the elements'
  // concatenated text is non-empty and all White_Space.
  bool line_is_empty(LineId id) const;

  // The bounds each box of `ids` will have once built (the union of its
  // lines of its own orientation, in order), without building it.
  std::vector<Rect> box_bounds(std::span<const BoxId> ids) const;

  // Owned copies; the store keeps its characters and annotations.
  TextLineType materialize_line(LineId id) const;
  std::vector<TextLineType> materialize_lines(std::span<const LineId> ids) const;
  // A box of the arena box's orientation, index -1, its box exactly the
  // union of its lines' boxes.
  TextBoxType materialize_box(BoxId id) const;
  std::vector<TextBoxType> materialize_boxes(std::span<const BoxId> ids) const;

  // As the materialize functions, but the characters are moved out of the
  // store instead of copied. Each character belongs to exactly one line, so
  // a driver that takes every line once gets the same objects for less.
  std::vector<TextLineType> take_lines(std::span<const LineId> ids);
  std::vector<TextBoxType> take_boxes(std::span<const BoxId> ids);
};

}  // namespace quarnel::analysis
