// Simple-font encodings: the four Latin base encodings, Differences arrays,
// and glyph names to Unicode text. A simple font (Type 1, TrueType, Type 3)
// maps each byte of a shown string to a glyph name; the result of this unit
// is the table from byte code to text that text extraction needs.
//
// Everything here is free of shared mutable state: the glyph list
// (glyph_list.hpp) and the Latin table are constant tables. Code
// tables are immutable once built and are shared between fonts (and the
// document's encoding cache) through SharedCodeTable. Nothing here fails on
// bad input except name2unicode, which reports why a name has no text.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/font/generated/font_tables.hpp"
#include "quarnel/model/objects.hpp"

namespace quarnel {

// A byte code to Unicode text table of a simple font. Codes without an entry
// are unmapped.
class CodeTable {
 public:
  const std::string* get(std::uint8_t code) const noexcept { return present_[code] ? &text_[code] : nullptr; }
  void set(std::uint8_t code, std::string text) {
    text_[code] = std::move(text);
    present_.set(code);
  }
  std::size_t size() const noexcept { return present_.count(); }
  bool empty() const noexcept { return present_.none(); }
  // Calls f(code, text) for every entry, in ascending code order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t c = 0; c < 256; ++c) {
      if (present_[c]) f(static_cast<std::uint8_t>(c), text_[c]);
    }
  }
  friend bool operator==(const CodeTable& a, const CodeTable& b) {
    if (a.present_ != b.present_) return false;
    for (std::size_t c = 0; c < 256; ++c) {
      if (a.present_[c] && a.text_[c] != b.text_[c]) return false;
    }
    return true;
  }

 private:
  std::array<std::string, 256> text_;
  std::bitset<256> present_;
};

using SharedCodeTable = std::shared_ptr<const CodeTable>;

// One element of a Differences array: a code that sets the current position,
// or a glyph name for the current position.
struct DiffCode {
  std::uint8_t code;
  friend bool operator==(const DiffCode&, const DiffCode&) = default;
};
struct DiffName {
  std::string name;
  friend bool operator==(const DiffName&, const DiffName&) = default;
};
using DiffEntry = std::variant<DiffCode, DiffName>;

// The Latin character set (ISO 32000-1 Annex D.2) with an extra `nbspace`
// row: 230 rows sorted by glyph-name bytes, each with its code in
// StandardEncoding, MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding.
using LatinEncodingRow = font::detail::LatinEncodingRow;
std::span<const LatinEncodingRow> latin_encoding() noexcept;

class EncodingDB {
 public:
  // The code table of a base encoding ("StandardEncoding",
  // "MacRomanEncoding", "WinAnsiEncoding" or "PDFDocEncoding", compared
  // exactly; any other name selects StandardEncoding) with the differences
  // applied in order. A name before the first code, or after code 255 until
  // the next code, is ignored; a name without text leaves its code as it was
  // but still advances the position. Never fails.
  static CodeTable get_encoding(std::string_view name, std::span<const DiffEntry> diff = {});
};

// Whether `name` is one of the four base encodings get_encoding knows.
bool is_base_encoding(std::string_view name) noexcept;

// Applies differences over `table` exactly as get_encoding applies them over
// a base encoding.
void apply_differences(CodeTable& table, std::span<const DiffEntry> diff);

// The Differences of a font's encoding dictionary: integers 0..255 become
// codes, names become names, everything else (other integers included) is
// dropped.
std::vector<DiffEntry> parse_differences(const PDFArray& array);

// The code table of a resolved `Encoding` value: a dictionary (its
// `BaseEncoding` when that is a name, else StandardEncoding, with its
// `Differences` when that is an array) or a name. Anything else gives
// nothing. Values inside the dictionary are taken as they stand; a reference
// counts as a value of another type. This is what the document's cache of
// shared code tables stores per Encoding object.
std::optional<CodeTable> build_font_encoding(const PDFObject& encoding);

// The text of one glyph name: the name is cut at its first "."; each
// "_"-separated component is "uni" with groups of four hex digits, "u" with
// four to six hex digits, or a name of the glyph list. Fails with
// UnknownGlyph (empty name, "notdef", a component without text, a surrogate
// in the "uni" form) or InvalidUnicode (the "u" form naming a surrogate or a
// value above U+10FFFF).
Result<std::string> name2unicode(std::string_view name);

}  // namespace quarnel
