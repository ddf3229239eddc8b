// The Adobe Glyph List as a lookup from glyph name to one Unicode scalar
// value. The names and their code points are read-only tables generated
// from the list's text, with a perfect hash over the names, so a lookup needs
// no start-up work and no lock, and no memory is allocated for the list.
// Names that the list maps to several code points are not in the table.
// Lookups are exact and case-sensitive; any other name finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quarnel {

// One name of the list and the code point it stands for.
struct GlyphListEntry {
  std::string_view name;
  std::uint32_t cp;
};

// The whole table (4,200 names) in list order, which is by the bytes of the
// name; entries are made as they are read.
class GlyphListView {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = GlyphListEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GlyphListEntry;

    iterator() = default;
    explicit iterator(std::size_t index) noexcept : index_(index) {}
    GlyphListEntry operator*() const noexcept;
    iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    std::size_t index_ = 0;
  };

  iterator begin() const noexcept { return iterator(0); }
  iterator end() const noexcept { return iterator(size()); }
  std::size_t size() const noexcept;
};

inline GlyphListView glyphname2unicode() noexcept { return {}; }

// One exact, case-sensitive lookup; nothing for a name not in the table.
// The code point lives as long as the program.
const std::uint32_t* glyph_to_char(std::string_view name) noexcept;

// The text the table was generated from (the Adobe Glyph List 2.0, verbatim).
std::string_view glyph_list_text() noexcept;

}  // namespace quarnel
