// Unicode text for the glyphs of an embedded TrueType program, read from its
// `cmap` table. Only the table directory and the character-to-glyph
// subtables of formats 0, 2 and 4 are read, from records of platform 0 (any
// encoding) and platform 3 with encoding 1 or 10; all of them are merged,
// later subtables overriding earlier ones for a code. The result is inverted
// into a UnicodeMap keyed by glyph id (the CID of such fonts); when several
// codes reach one glyph, the lowest code gives its text.
//
// The font bytes are borrowed for the call and read in place; any read past
// their end fails the call. Hostile tables are bounded: subtables named by
// several records are read once, every code is filled once however many
// segments cover it, and limits::kMaxTrueTypeCmapWork caps the segments and
// subheaders visited.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quarnel/font/unicode_map.hpp"
#include "quarnel/utils/bytes.hpp"

namespace quarnel {

class TrueTypeFontError {
 public:
  enum class Kind : std::uint8_t {
    CMapNotFound,  // no cmap table, no usable subtable, nothing mapped, or over the work limit
    IoError,       // a read ran past the end of the data
  };
  static TrueTypeFontError cmap_not_found() noexcept { return TrueTypeFontError(Kind::CMapNotFound); }
  static TrueTypeFontError io_error() noexcept { return TrueTypeFontError(Kind::IoError); }
  Kind kind() const noexcept { return kind_; }
  // "no usable cmap subtable" or, for a short read, "failed to fill whole buffer".
  std::string message() const;
  friend bool operator==(const TrueTypeFontError&, const TrueTypeFontError&) = default;

 private:
  explicit TrueTypeFontError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
};

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(ByteView data);

}  // namespace quarnel
